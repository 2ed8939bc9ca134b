// The wallpaper on each Linux desktop, through that desktop's own parts:
// GNOME's, Cinnamon's and MATE's GSettings schemas with the keyfile backend,
// Xfce's settings daemon (xfconfd) on a session bus of the test's own, and a
// stand-in for KDE Plasma's shell that runs the scripts it is sent. The same
// rules hold on every desktop (a set is read back, a missing file fails with
// code 2, the start-up setting goes back as it was read, a desktop whose
// parts are missing fails with a line that names them): one table over the
// desktops. What the desktop now holds is read with the desktop's own tool.

#include "app/core/json.hpp"
#include "platform/wallpaper/desktop_background.hpp"
#include "platform/wallpaper/plasma_script.hpp"
#include "tests/shell/x_session.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using namespace kelvane;
using namespace kelvane::testing_support;

constexpr const char* kFileMissing = "The file is missing or cannot be read. (os error 2)";

enum class Mechanism { gsettings, xfconf, plasma };

struct Desktop {
    const char* name;
    const char* current_desktop;  // XDG_CURRENT_DESKTOP
    Mechanism mechanism;
    const char* schema;  // GSettings only
    const char* key;
    bool uri;            // the setting names a file as a file URI, or as a plain path
    const char* absent;  // the line when the desktop's parts are missing
};

void PrintTo(const Desktop& d, std::ostream* out) { *out << d.name; }

const Desktop kDesktops[] = {
    {"GNOME", "ubuntu:GNOME", Mechanism::gsettings, "org.gnome.desktop.background", "picture-uri", true,
     "The desktop background settings (org.gnome.desktop.background) are not installed."},
    {"Cinnamon", "X-Cinnamon", Mechanism::gsettings, "org.cinnamon.desktop.background", "picture-uri", true,
     "The Cinnamon desktop background settings (org.cinnamon.desktop.background) are not installed."},
    {"MATE", "MATE", Mechanism::gsettings, "org.mate.background", "picture-filename", false,
     "The MATE desktop background settings (org.mate.background) are not installed."},
    {"Xfce", "XFCE", Mechanism::xfconf, nullptr, nullptr, false,
     "Xfce's settings service (org.xfce.Xfconf) is not on the session bus."},
    {"Plasma", "KDE", Mechanism::plasma, nullptr, nullptr, true,
     "KDE Plasma's shell (org.kde.plasmashell) is not on the session bus."},
};

// Backdrops as xfdesktop makes them: every monitor and workspace its own.
const std::vector<std::string> kBackdrops = {
    "/backdrop/screen0/monitorVirtual-1/workspace0/last-image",
    "/backdrop/screen0/monitorVirtual-1/workspace1/last-image",
    "/backdrop/screen0/monitorscreen/workspace0/last-image",
};

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string json_string(std::string_view text) {
    std::string out;
    json::append_quoted(out, text);
    return out;
}

std::string without_line_feed(std::string s) {
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

// A session bus of the test's own; without the system's service folders no
// service is started on demand, so a desktop's daemon can be missing.
class SessionBus {
public:
    // The services the bus starts get its environment: the test's folders.
    SessionBus(const fs::path& folder, bool with_services, const EnvChanges& env) {
        std::vector<std::string> argv = {"dbus-daemon", "--nofork", "--print-address=1"};
        if (with_services) {
            argv.push_back("--session");
        } else {
            const fs::path config = folder / "bare-bus.conf";
            std::ofstream(config) << "<busconfig><type>session</type><listen>unix:tmpdir=" << folder.string()
                                  << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                     "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                     "<allow own=\"*\"/></policy></busconfig>";
            argv.push_back("--config-file=" + config.string());
        }
        daemon_.emplace(argv, env);
        address_ = daemon_->wait_for_prefix("unix:").value_or("");
    }
    const std::string& address() const { return address_; }

private:
    std::optional<ChildProcess> daemon_;
    std::string address_;
};

class DesktopWallpaper : public ::testing::TestWithParam<Desktop> {
protected:
    void SetUp() override {
        const Desktop& d = GetParam();
        root_ = home_.path();
        images_ = root_ / "images";
        fs::create_directories(images_);
        for (const char* folder : {"config", "runtime", "cache"}) fs::create_directories(root_ / folder);
        fs::permissions(root_ / "runtime", fs::perms::owner_all);
        env_ = {{"XDG_CONFIG_HOME", (root_ / "config").string()},
                {"XDG_RUNTIME_DIR", (root_ / "runtime").string()},
                {"XDG_CACHE_HOME", (root_ / "cache").string()},
                {"XDG_CURRENT_DESKTOP", d.current_desktop},
                {"GSETTINGS_BACKEND", "keyfile"},
                {"DISPLAY", std::nullopt},
                {"WAYLAND_DISPLAY", std::nullopt},
                {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}};
        if (d.mechanism == Mechanism::gsettings) {
            const CommandResult r = run_command({"gsettings", "list-keys", d.schema}, env_);
            ASSERT_EQ(r.code, 0) << d.schema << " is not installed (see scripts/install-deps.sh): " << r.err;
        } else {
            start_bus(true);
        }
        if (d.mechanism == Mechanism::xfconf) {
            for (const std::string& backdrop : kBackdrops) set_xfconf(backdrop, "/usr/share/backgrounds/xfce/start.png");
        }
        if (d.mechanism == Mechanism::plasma) start_plasma("file:///usr/share/wallpapers/Next/");
    }

    void start_bus(bool with_services) {
        bus_.reset();
        plasma_.reset();
        bus_ = std::make_unique<SessionBus>(root_, with_services, env_);
        ASSERT_FALSE(bus_->address().empty());
        env_["DBUS_SESSION_BUS_ADDRESS"] = bus_->address();
    }

    // Two desktops (two screens), the first with another wallpaper plugin.
    void start_plasma(const std::string& image) {
        plasma_state_ = root_ / "plasma.json";
        const std::string group = "Wallpaper/org.kde.image/General";
        std::ofstream(plasma_state_) << "{\"desktops\": [{\"wallpaperPlugin\": \"org.kde.slideshow\", \"config\": {\""
                                     << group << "\": {\"Image\": " << json_string(image)
                                     << "}}}, {\"wallpaperPlugin\": \"org.kde.image\", \"config\": {\"" << group
                                     << "\": {\"Image\": " << json_string(image) << "}}}]}";
        plasma_.emplace(std::vector<std::string>{"gjs", KELVANE_PLASMA_STAND_IN, plasma_state_.string()}, env_);
        ASSERT_TRUE(plasma_->wait_for_prefix("ready")) << plasma_->all_output();
    }

    void set_xfconf(const std::string& property, const std::string& value) {
        const CommandResult r = run_command(
            {"xfconf-query", "-c", "xfce4-desktop", "-p", property, "-n", "-t", "string", "-s", value}, env_);
        ASSERT_EQ(r.code, 0) << r.err;
    }

    // What the desktop holds now, read with its own tool: one text per place
    // it keeps a wallpaper.
    std::vector<std::string> stored() {
        const Desktop& d = GetParam();
        std::vector<std::string> texts;
        switch (d.mechanism) {
            case Mechanism::gsettings: {
                const CommandResult r = run_command({"gsettings", "get", d.schema, d.key}, env_);
                EXPECT_EQ(r.code, 0) << r.err;
                // GVariant text: the values used here hold no quote or backslash.
                const std::string text = without_line_feed(r.out);
                texts.push_back(text.size() >= 2 ? text.substr(1, text.size() - 2) : text);
                break;
            }
            case Mechanism::xfconf:
                for (const std::string& backdrop : kBackdrops) {
                    const CommandResult r = run_command({"xfconf-query", "-c", "xfce4-desktop", "-p", backdrop}, env_);
                    EXPECT_EQ(r.code, 0) << r.err;
                    texts.push_back(without_line_feed(r.out));
                }
                break;
            case Mechanism::plasma: {
                const auto state = json::parse(read_text(plasma_state_));
                EXPECT_TRUE(state.has_value());
                if (!state) break;
                for (const json::Value& desktop : *state->as_object()->find("desktops")->as_array()) {
                    const json::Object& config = *desktop.as_object()->find("config")->as_object();
                    const json::Value* group = config.find("Wallpaper/org.kde.image/General");
                    const json::Value* image = group ? group->as_object()->find("Image") : nullptr;
                    texts.push_back(image && image->as_string() ? *image->as_string() : "(none)");
                    const json::Value* plugin = desktop.as_object()->find("wallpaperPlugin");
                    plugins_.push_back(plugin && plugin->as_string() ? *plugin->as_string() : "");
                }
                break;
            }
        }
        return texts;
    }

    // Every backdrop image the Xfce desktop keeps now.
    std::vector<std::string> stored_backdrops() {
        const CommandResult r = run_command({"xfconf-query", "-c", "xfce4-desktop", "-l", "-v"}, env_);
        std::vector<std::string> images;
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);) {
            const auto end = line.find(' ');
            if (line.substr(0, end).ends_with("/last-image")) {
                images.push_back(line.substr(line.find_first_not_of(' ', end)));
            }
        }
        return images;
    }

    // Sets the desktop's own setting, as the user or the desktop would.
    void store(const std::string& setting) {
        const Desktop& d = GetParam();
        switch (d.mechanism) {
            case Mechanism::gsettings: {
                const CommandResult r = run_command({"gsettings", "set", d.schema, d.key, "'" + setting + "'"}, env_);
                ASSERT_EQ(r.code, 0) << r.err;
                break;
            }
            case Mechanism::xfconf:
                for (const std::string& backdrop : kBackdrops) set_xfconf(backdrop, setting);
                break;
            case Mechanism::plasma:
                start_plasma(setting);
                break;
        }
    }

    // The setting that names a file, in the desktop's own form (the paths
    // here need no escapes in a URI).
    std::string setting_of(const fs::path& file) const {
        return GetParam().uri ? "file://" + file.string() : file.string();
    }

    std::vector<std::string> everywhere(const std::string& text) const {
        return std::vector<std::string>(GetParam().mechanism == Mechanism::gsettings  ? 1
                                        : GetParam().mechanism == Mechanism::xfconf ? kBackdrops.size()
                                                                                    : 2,
                                        text);
    }

    fs::path image(const std::string& name) {
        const fs::path p = images_ / name;
        std::ofstream(p, std::ios::binary) << "not really an image";
        return p;
    }

    // The probe's one line of output; its diagnostics in *diagnostics.
    std::string probe(const std::vector<std::string>& args, std::string* diagnostics = nullptr) {
        std::vector<std::string> argv = {KELVANE_WALLPAPER_PROBE};
        argv.insert(argv.end(), args.begin(), args.end());
        const CommandResult r = run_command(argv, env_, 20s);
        EXPECT_EQ(r.code, 0) << r.err;
        if (diagnostics) {
            *diagnostics = r.err;
        } else {
            EXPECT_EQ(r.err, "");
        }
        return without_line_feed(r.out);
    }

    TempDir home_;
    fs::path root_, images_, plasma_state_;
    EnvChanges env_;
    std::unique_ptr<SessionBus> bus_;
    std::optional<ChildProcess> plasma_;
    std::vector<std::string> plugins_;
};

TEST_P(DesktopWallpaper, ASetIsReadBackThroughTheDesktopsOwnSetting) {
    for (const char* name : {"one.png", "two.jpg"}) {
        SCOPED_TRACE(name);
        const fs::path wall = image(name);
        EXPECT_EQ(probe({"set", wall.string()}), "ok");
        EXPECT_EQ(stored(), everywhere(setting_of(wall)));
        EXPECT_EQ(probe({"get"}), "ok " + wall.string());
    }
}

TEST_P(DesktopWallpaper, APathThatNamesNoReadableFileFailsWithCode2AndChangesNothing) {
    const fs::path before = image("before.png");
    ASSERT_EQ(probe({"set", before.string()}), "ok");
    fs::create_directories(images_ / "folder.png");
    for (const fs::path& p : {images_ / "missing.png", images_ / "folder.png"}) {
        SCOPED_TRACE(p);
        EXPECT_EQ(probe({"set", p.string()}), std::string("error ") + kFileMissing);
        EXPECT_EQ(stored(), everywhere(setting_of(before)));
    }
}

TEST_P(DesktopWallpaper, TheStartupSettingGoesBackAsItWasRead) {
    const fs::path rotated = image("rotated.png");
    struct Row {
        std::string setting;
        std::string answer;  // what a read gives
    };
    const Row rows[] = {{setting_of(images_ / "gone.png"), (images_ / "gone.png").string()}, {"", ""}};
    for (const auto& [start, answer] : rows) {
        SCOPED_TRACE(start);
        store(start);
        EXPECT_EQ(probe({"get"}), "ok " + answer);
        std::string diagnostics;
        EXPECT_EQ(probe({"restore", rotated.string()}, &diagnostics), "rotated " + rotated.string());
        EXPECT_EQ(diagnostics, "");
        EXPECT_EQ(stored(), everywhere(start));
    }
}

TEST_P(DesktopWallpaper, WithoutTheDesktopsPartsEveryCallFailsWithItsLine) {
    const Desktop& d = GetParam();
    if (d.mechanism == Mechanism::gsettings) {
        // The installed schemas are found through the data folders.
        const fs::path empty = root_ / "empty";
        fs::create_directories(empty);
        for (const char* name : {"GSETTINGS_SCHEMA_DIR", "XDG_DATA_DIRS", "XDG_DATA_HOME"}) env_[name] = empty.string();
    } else {
        start_bus(false);
    }
    const fs::path wall = image("wall.png");
    EXPECT_EQ(probe({"get"}), std::string("error ") + d.absent);
    EXPECT_EQ(probe({"set", wall.string()}), std::string("error ") + d.absent);
    std::string diagnostics;
    EXPECT_EQ(probe({"current"}, &diagnostics), "absent");
    EXPECT_EQ(diagnostics, std::string("failed to get current wallpaper: ") + d.absent + "\n");
    EXPECT_EQ(probe({"apply", wall.string()}, &diagnostics), "done");
    EXPECT_EQ(diagnostics, std::string("failed to set wallpaper: ") + d.absent + "\n");
}

INSTANTIATE_TEST_SUITE_P(Desktops, DesktopWallpaper, ::testing::ValuesIn(kDesktops),
                         [](const ::testing::TestParamInfo<Desktop>& info) { return std::string(info.param.name); });

class XfceWallpaper : public DesktopWallpaper {};

TEST_P(XfceWallpaper, EveryBackdropIsSetAndTheFirstByNameIsRead) {
    set_xfconf(kBackdrops[0], "/first.png");
    set_xfconf(kBackdrops[1], "/second.png");
    EXPECT_EQ(probe({"get"}), "ok /first.png");
    const fs::path wall = image("wall.png");
    EXPECT_EQ(probe({"set", wall.string()}), "ok");
    EXPECT_EQ(stored(), everywhere(wall.string()));
}

TEST_P(XfceWallpaper, BeforeXfdesktopHasRunThereIsNoBackdropToSet) {
    // A daemon of its own with settings of its own, none stored yet.
    const fs::path fresh = root_ / "fresh-config";
    fs::create_directories(fresh);
    env_["XDG_CONFIG_HOME"] = fresh.string();
    start_bus(true);
    const std::string line = "Xfce's desktop has no backdrop settings (xfce4-desktop "
                             "/backdrop/screen*/monitor*/workspace*/last-image): xfdesktop has not run.";
    EXPECT_EQ(probe({"get"}), "error " + line);
    EXPECT_EQ(probe({"set", image("wall.png").string()}), "error " + line);
}

INSTANTIATE_TEST_SUITE_P(Xfce, XfceWallpaper, ::testing::Values(kDesktops[3]),
                         [](const ::testing::TestParamInfo<Desktop>& info) { return std::string(info.param.name); });

class PlasmaWallpaper : public DesktopWallpaper {};

// The path goes into the script the shell runs: whatever it holds, it stays
// one string, and the script does nothing but set it.
TEST_P(PlasmaWallpaper, APathIsOneStringLiteralWhateverItHolds) {
    const char* names[] = {
        "quote\" and 'apostrophe'.png",
        "back\\slash.png",
        "line\nfeed.png",
        "tab\tand\rreturn.png",
        "line\xE2\x80\xA8separator.png",
        "\"); desktops()[0].wallpaperPlugin = \"evil\"; (\".png",
        "${x} `template`.png",
    };
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const fs::path wall = image(name);
        EXPECT_EQ(probe({"set", wall.string()}), "ok");
        plugins_.clear();
        const std::vector<std::string> images = stored();
        ASSERT_EQ(images.size(), 2u);
        // The image as Plasma keeps it: its file URL.
        const auto path = platform::local_file_of_uri(images[0]);
        EXPECT_EQ(path.value_or(images[0]), wall.string());
        EXPECT_EQ(images[1], images[0]);
        EXPECT_EQ(plugins_, (std::vector<std::string>{"org.kde.image", "org.kde.image"}));
        EXPECT_EQ(probe({"get"}), "ok " + wall.string());
    }
}

TEST_P(PlasmaWallpaper, AScriptTheShellRefusesIsAFailureWithItsMessage) {
    // A state the stand-in cannot read makes every script throw, as a shell
    // that refuses scripts answers them.
    std::ofstream(plasma_state_) << "not a state";
    const std::string got = probe({"get"});
    EXPECT_EQ(got.rfind("error KDE Plasma's shell (org.kde.plasmashell) failed: SyntaxError", 0), 0u) << got;
}

INSTANTIATE_TEST_SUITE_P(Plasma, PlasmaWallpaper, ::testing::Values(kDesktops[4]),
                         [](const ::testing::TestParamInfo<Desktop>& info) { return std::string(info.param.name); });

// The real Xfce desktop (xfdesktop, under a window manager, as in a
// session) draws what the rotation sets: a screenshot of the screen shows
// each image's colour in turn, and the desktop's own image at the end.
class XfdesktopWallpaper : public DesktopWallpaper {
protected:
    // The colour at the middle of the screen, as "#RRGGBB".
    std::string colour_in_the_middle() {
        const CommandResult r = run_command({"import", "-window", "root", "-crop", "1x1+640+400", "-depth", "8", "txt:-"}, env_);
        // A header line, then "0,0: (r,g,b)  #RRGGBB  name".
        const auto hash = r.out.find('#', r.out.find('\n'));
        return hash == std::string::npos ? r.out + r.err : r.out.substr(hash, 7);
    }

    fs::path one_colour(const std::string& name, const std::string& colour) {
        const fs::path p = images_ / (name + ".png");
        const CommandResult r = run_command({"convert", "-size", "64x48", "xc:" + colour, p.string()}, env_);
        EXPECT_EQ(r.code, 0) << r.err;
        return p;
    }
};

TEST_P(XfdesktopWallpaper, TheRotationShowsEachImageOnTheDesktop) {
    XServer x;
    env_["DISPLAY"] = x.display();
    // The settings daemon that the bus starts takes the bus's environment.
    start_bus(true);
    ChildProcess window_manager({"openbox"}, env_);
    ChildProcess desktop({"xfdesktop"}, env_);
    // xfdesktop makes a backdrop for each workspace of its monitor, showing
    // its own image.
    ASSERT_TRUE(eventually([&] { return probe({"get"}).starts_with("ok /usr/share/backgrounds/"); }, 20s))
        << desktop.all_output();
    const std::string start = probe({"get"}).substr(3);
    ASSERT_TRUE(eventually([&] { return colour_in_the_middle() != "#000000"; }, 10s));
    const std::string start_colour = colour_in_the_middle();

    const fs::path red = one_colour("red", "#ff0000"), green = one_colour("green", "#00ff00");
    ChildProcess rotation({KELVANE_WALLPAPER_PROBE, "rotate-every", "3", red.string(), green.string()}, env_);
    for (const auto& [image, colour] : {std::pair{red, "#FF0000"}, std::pair{green, "#00FF00"}}) {
        SCOPED_TRACE(colour);
        ASSERT_TRUE(rotation.wait_for_prefix("set " + image.string(), 10s)) << rotation.all_output();
        EXPECT_TRUE(eventually([&] { return colour_in_the_middle() == colour; }, 2500ms)) << colour_in_the_middle();
    }
    // Then the schedule ends, and the desktop's own image comes back.
    ASSERT_TRUE(rotation.wait_for_prefix("set " + start, 10s)) << rotation.all_output();
    EXPECT_EQ(rotation.wait_exit(10s), 0) << rotation.all_output();
    EXPECT_TRUE(eventually([&] { return colour_in_the_middle() == start_colour; }, 5s)) << colour_in_the_middle();
    EXPECT_EQ(stored_backdrops(), std::vector<std::string>(4, start));
}

INSTANTIATE_TEST_SUITE_P(Xfce, XfdesktopWallpaper, ::testing::Values(kDesktops[3]),
                         [](const ::testing::TestParamInfo<Desktop>& info) { return std::string(info.param.name); });

TEST(LinuxDesktop, TheFirstKnownEntryOfTheCurrentDesktopWins) {
    using platform::LinuxDesktop;
    struct Row {
        const char* current;
        LinuxDesktop desktop;
    };
    const Row rows[] = {
        {"", LinuxDesktop::gnome},
        {"GNOME", LinuxDesktop::gnome},
        {"ubuntu:GNOME", LinuxDesktop::gnome},
        {"Budgie:GNOME", LinuxDesktop::gnome},
        {"Pantheon", LinuxDesktop::gnome},
        {"Unity", LinuxDesktop::gnome},
        {"X-Cinnamon", LinuxDesktop::cinnamon},
        {"MATE", LinuxDesktop::mate},
        {"XFCE", LinuxDesktop::xfce},
        {"KDE", LinuxDesktop::plasma},
        {"kde", LinuxDesktop::plasma},
        {"LXQt:KDE", LinuxDesktop::plasma},
        {"XFCE:GNOME", LinuxDesktop::xfce},
        {"sway", LinuxDesktop::gnome},
        {"::KDE", LinuxDesktop::plasma},
        {"KDEX", LinuxDesktop::gnome},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.current);
        EXPECT_EQ(platform::desktop_named_by(row.current), row.desktop);
    }
}

TEST(PlasmaScript, AStringLiteralEscapesEverythingThatCouldEndIt) {
    struct Row {
        std::string text;
        std::string literal;
    };
    const Row rows[] = {
        {"/a/b.png", "\"/a/b.png\""},
        {"\"", "\"\\\"\""},
        {"\\", "\"\\\\\""},
        {"a\nb\rc\td", "\"a\\u000ab\\u000dc\\u0009d\""},
        {std::string("\0", 1), "\"\\u0000\""},
        {"\x7F", "\"\\u007f\""},
        {"\xE2\x80\xA8\xE2\x80\xA9", "\"\\u2028\\u2029\""},
        {"\xE5\xA3\x81 '${x}`", "\"\xE5\xA3\x81 '${x}`\""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.literal);
        EXPECT_EQ(platform::js_string_literal(row.text), row.literal);
    }
}

}  // namespace
