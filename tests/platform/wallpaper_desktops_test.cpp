// The wallpaper on each Linux desktop, through that desktop's own parts
// (tests/platform/desktop_parts.hpp). The same rules hold on every desktop
// (a set is read back, a missing file fails with code 2, the start-up
// setting goes back as it was read, a desktop whose parts are missing fails
// with a line that names them): one table over the desktops.

#include "platform/wallpaper/desktop_background.hpp"
#include "platform/wallpaper/plasma_script.hpp"
#include "tests/platform/desktop_parts.hpp"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using namespace kelvane;
using namespace kelvane::testing_support;

constexpr const char* kFileMissing = "The file is missing or cannot be read. (os error 2)";

class DesktopWallpaper : public ::testing::TestWithParam<Desktop>, protected DesktopParts {
protected:
    void SetUp() override {
        images_ = home_.path() / "images";
        std::filesystem::create_directories(images_);
        prepare(GetParam(), home_.path());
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
        const CommandResult r = run_command(argv, env, 20s);
        EXPECT_EQ(r.code, 0) << r.err;
        if (diagnostics) {
            *diagnostics = r.err;
        } else {
            EXPECT_EQ(r.err, "");
        }
        return without_line_feed(r.out);
    }

    TempDir home_;
    fs::path images_;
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
        const fs::path empty = home_.path() / "empty";
        fs::create_directories(empty);
        for (const char* name : {"GSETTINGS_SCHEMA_DIR", "XDG_DATA_DIRS", "XDG_DATA_HOME"}) env[name] = empty.string();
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
    const fs::path wall = image("wall.png");
    const std::string line = "Xfce's desktop has no backdrop settings (xfce4-desktop "
                             "/backdrop/screen*/monitor*/workspace*/last-image): xfdesktop has not run.";
    // The daemon's messages in English and translated: what it answers is
    // the same either way.
    for (const char* language : {"en", "de"}) {
        SCOPED_TRACE(language);
        // A daemon of its own with settings of its own, none stored yet.
        const fs::path fresh = home_.path() / (std::string("fresh-config-") + language);
        fs::create_directories(fresh);
        env["XDG_CONFIG_HOME"] = fresh.string();
        env["LANGUAGE"] = language;
        env["LANG"] = "C.UTF-8";
        env["LC_ALL"] = std::nullopt;
        env["LC_MESSAGES"] = std::nullopt;
        start_bus(true);
        EXPECT_EQ(probe({"get"}), "error " + line);
        EXPECT_EQ(probe({"set", wall.string()}), "error " + line);
    }
}

INSTANTIATE_TEST_SUITE_P(Xfce, XfceWallpaper, ::testing::Values(kDesktops[3]),
                         [](const ::testing::TestParamInfo<Desktop>& info) { return std::string(info.param.name); });

// MATE and Xfce keep the path itself, as a string the desktop takes only in
// UTF-8.
class PlainPathWallpaper : public DesktopWallpaper {};

TEST_P(PlainPathWallpaper, AFileWhoseNameIsNotUtf8IsNoValidRequestAndChangesNothing) {
    const fs::path before = image("before.png");
    ASSERT_EQ(probe({"set", before.string()}), "ok");
    const fs::path latin1 = image("caf\xE9.png");
    EXPECT_EQ(probe({"set", latin1.string()}), "error The wallpaper request is not valid.");
    EXPECT_EQ(stored(), everywhere(setting_of(before)));
}

INSTANTIATE_TEST_SUITE_P(PlainPath, PlainPathWallpaper, ::testing::Values(kDesktops[2], kDesktops[3]),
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
        plugins.clear();
        const std::vector<std::string> images = stored();
        ASSERT_EQ(images.size(), 2u);
        // The image as Plasma keeps it: its file URL.
        const auto path = platform::local_file_of_uri(images[0]);
        EXPECT_EQ(path.value_or(images[0]), wall.string());
        EXPECT_EQ(images[1], images[0]);
        EXPECT_EQ(plugins, (std::vector<std::string>{"org.kde.image", "org.kde.image"}));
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

// A real desktop under an X server and a window manager of the test's own,
// as in a session; what it draws is read off the screen.
class RealDesktop : public DesktopWallpaper {
protected:
    // The colour at a point of the screen, as "#RRGGBB".
    std::string colour_at(int x, int y) {
        const CommandResult r = run_command(
            {"import", "-window", "root", "-crop", "1x1+" + std::to_string(x) + "+" + std::to_string(y), "-depth",
             "8", "txt:-"},
            env);
        // A header line, then "0,0: (r,g,b)  #RRGGBB  name".
        const auto hash = r.out.find('#', r.out.find('\n'));
        return hash == std::string::npos ? r.out + r.err : r.out.substr(hash, 7);
    }
    std::string colour_in_the_middle() { return colour_at(640, 300); }

    fs::path one_colour(const std::string& name, const std::string& colour) {
        const fs::path p = images_ / (name + ".png");
        const CommandResult r = run_command({"convert", "-size", "64x48", "xc:" + colour, p.string()}, env);
        EXPECT_EQ(r.code, 0) << r.err;
        return p;
    }

    // Starts the X server and the window manager; the services the bus
    // starts take the bus's environment, the display among it.
    void start_session() {
        x_.emplace();
        env["DISPLAY"] = x_->display();
        start_bus(true);
        window_manager_.emplace(std::vector<std::string>{"openbox"}, env);
    }

    // The rotation at this interval sets red, green and red again, and then,
    // the schedule having ended, the start-up wallpaper: each shows on the
    // screen in turn (the last red goes at once, so it is not looked for).
    void rotation_shows_each_colour(int interval, std::chrono::milliseconds redraw) {
        const std::string start_colour = colour_in_the_middle();
        const fs::path red = one_colour("red", "#ff0000"), green = one_colour("green", "#00ff00");
        ChildProcess rotation({KELVANE_WALLPAPER_PROBE, "rotate-every", std::to_string(interval), red.string(),
                               green.string(), red.string()},
                              env);
        for (const auto& [image, colour] : {std::pair{red, "#FF0000"}, std::pair{green, "#00FF00"}}) {
            SCOPED_TRACE(colour);
            ASSERT_TRUE(rotation.wait_for_prefix("set " + image.string(), 20s)) << rotation.all_output();
            EXPECT_TRUE(eventually([&] { return colour_in_the_middle() == colour; }, redraw)) << colour_in_the_middle();
        }
        EXPECT_EQ(rotation.wait_exit(20s), 0) << rotation.all_output();
        EXPECT_TRUE(eventually([&] { return colour_in_the_middle() == start_colour; }, redraw))
            << colour_in_the_middle();
    }

    std::optional<XServer> x_;
    std::optional<ChildProcess> window_manager_;
};

// xfdesktop, which makes a backdrop for each workspace of its monitor.
class XfdesktopWallpaper : public RealDesktop {};

TEST_P(XfdesktopWallpaper, TheRotationShowsEachImageOnTheDesktop) {
    start_session();
    ChildProcess desktop({"xfdesktop"}, env);
    ASSERT_TRUE(eventually([&] { return probe({"get"}).starts_with("ok /usr/share/backgrounds/"); }, 20s))
        << desktop.all_output();
    const std::string start = probe({"get"}).substr(3);
    ASSERT_TRUE(eventually([&] { return colour_in_the_middle() != "#000000"; }, 10s));
    rotation_shows_each_colour(3, 2500ms);
    EXPECT_EQ(stored_backdrops(), std::vector<std::string>(4, start));
}

INSTANTIATE_TEST_SUITE_P(Xfce, XfdesktopWallpaper, ::testing::Values(kDesktops[3]),
                         [](const ::testing::TestParamInfo<Desktop>& info) { return std::string(info.param.name); });

// KDE Plasma's own shell, as a Plasma session runs it (the activity manager
// and the other services it needs are started by the bus).
class PlasmaShellWallpaper : public RealDesktop {
protected:
    void SetUp() override {
        RealDesktop::SetUp();
        if (HasFatalFailure()) return;
        // The stand-in of the other tests goes: the real shell takes the name.
        start_session();
        env["KDE_FULL_SESSION"] = "true";
        env["QT_QUICK_BACKEND"] = "software";
        shell_.emplace(std::vector<std::string>{"plasmashell"}, env);
        // Its desktop is up once a script sees it, and its wallpaper drawn.
        ASSERT_TRUE(eventually([&] { return probe_quietly({"get"}).starts_with("ok"); }, 60s)) << shell_->all_output();
        ASSERT_TRUE(eventually([&] { return colour_in_the_middle() != "#000000"; }, 20s));
    }

    std::string probe_quietly(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {KELVANE_WALLPAPER_PROBE};
        argv.insert(argv.end(), args.begin(), args.end());
        return without_line_feed(run_command(argv, env, 20s).out);
    }

    std::optional<ChildProcess> shell_;
};

TEST_P(PlasmaShellWallpaper, TheRotationShowsEachImageAndAPathIsOnlyEverAString) {
    rotation_shows_each_colour(4, 4s);
    // A name that would end a string literal and run a script of its own.
    const fs::path odd = images_ / "\"); desktops()[0].wallpaperPlugin = \"org.kde.color\"; (\".png";
    fs::copy_file(one_colour("blue", "#0000ff"), odd);
    EXPECT_EQ(probe({"set", odd.string()}), "ok");
    EXPECT_EQ(probe({"get"}), "ok " + odd.string());
    EXPECT_TRUE(eventually([&] { return colour_in_the_middle() == "#0000FF"; }, 4s)) << colour_in_the_middle();
}

INSTANTIATE_TEST_SUITE_P(Plasma, PlasmaShellWallpaper, ::testing::Values(kDesktops[4]),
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
