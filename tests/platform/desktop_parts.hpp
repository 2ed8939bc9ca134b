#pragma once

// Each Linux desktop's own wallpaper parts, set up for a test in folders of
// its own: GNOME's, Cinnamon's and MATE's GSettings schemas with the keyfile
// backend, Xfce's settings daemon (xfconfd) on a session bus of the test's
// own with the backdrops xfdesktop makes, and a stand-in for KDE Plasma's
// shell that runs the scripts it is sent. What the desktop holds is read and
// set with the desktop's own tool.

#include "base/json.hpp"
#include "tests/platform/child_run.hpp"
#include "tests/shell/x_session.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace kelvane::testing_support {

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

inline void PrintTo(const Desktop& d, std::ostream* out) { *out << d.name; }

inline const Desktop kDesktops[] = {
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
inline const std::vector<std::string> kBackdrops = {
    "/backdrop/screen0/monitorVirtual-1/workspace0/last-image",
    "/backdrop/screen0/monitorVirtual-1/workspace1/last-image",
    "/backdrop/screen0/monitorscreen/workspace0/last-image",
};

// A session bus of the test's own; without the system's service folders no
// service is started on demand, so a desktop's daemon can be missing.
class SessionBus {
public:
    // The services the bus starts get its environment: the test's folders.
    SessionBus(const std::filesystem::path& folder, bool with_services, const EnvChanges& env) {
        std::vector<std::string> argv = {"dbus-daemon", "--nofork", "--print-address=1"};
        if (with_services) {
            argv.push_back("--session");
        } else {
            const std::filesystem::path config = folder / "bare-bus.conf";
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

inline std::string json_string(std::string_view text) {
    std::string out;
    json::append_quoted(out, text);
    return out;
}

// One desktop's parts in the folders under a root: the user's settings in
// root/config, the runtime folder in root/runtime; env holds what a program
// needs to reach them (the desktop's name and, where it has one, the bus).
class DesktopParts {
public:
    // Sets the parts up with the desktop's own start-up wallpaper.
    void prepare(const Desktop& desktop, const std::filesystem::path& root) {
        desktop_ = &desktop;
        root_ = root;
        const Desktop& d = desktop;
        for (const char* folder : {"config", "runtime", "cache", "data"}) {
            std::filesystem::create_directories(root_ / folder);
        }
        std::filesystem::permissions(root_ / "runtime", std::filesystem::perms::owner_all);
        env = {{"XDG_CONFIG_HOME", (root_ / "config").string()},
               {"XDG_RUNTIME_DIR", (root_ / "runtime").string()},
               {"XDG_CACHE_HOME", (root_ / "cache").string()},
               {"XDG_DATA_HOME", (root_ / "data").string()},
               {"XDG_CURRENT_DESKTOP", d.current_desktop},
               {"GSETTINGS_BACKEND", "keyfile"},
               {"DISPLAY", std::nullopt},
               {"WAYLAND_DISPLAY", std::nullopt},
               {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}};
        if (d.mechanism == Mechanism::gsettings) {
            const CommandResult r = run_command({"gsettings", "list-keys", d.schema}, env);
            ASSERT_EQ(r.code, 0) << d.schema << " is not installed (see scripts/install-deps.sh): " << r.err;
        } else {
            start_bus(true);
        }
        if (d.mechanism == Mechanism::xfconf) {
            // Made last to first, so that the daemon does not list them in
            // name order: a read that took the first listed rather than the
            // first by name would show.
            for (auto backdrop = kBackdrops.rbegin(); backdrop != kBackdrops.rend(); ++backdrop) {
                set_xfconf(*backdrop, "/usr/share/backgrounds/xfce/start.png");
            }
        }
        if (d.mechanism == Mechanism::plasma) start_plasma("file:///usr/share/wallpapers/Next/");
    }

    void start_bus(bool with_services) {
        bus_.reset();
        plasma_.reset();
        bus_ = std::make_unique<SessionBus>(root_, with_services, env);
        ASSERT_FALSE(bus_->address().empty());
        env["DBUS_SESSION_BUS_ADDRESS"] = bus_->address();
    }

    // Two desktops (two screens), the first with another wallpaper plugin.
    void start_plasma(const std::string& image) {
        plasma_state_ = root_ / "plasma.json";
        const std::string group = "Wallpaper/org.kde.image/General";
        std::ofstream(plasma_state_) << "{\"desktops\": [{\"wallpaperPlugin\": \"org.kde.slideshow\", \"config\": {\""
                                     << group << "\": {\"Image\": " << json_string(image)
                                     << "}}}, {\"wallpaperPlugin\": \"org.kde.image\", \"config\": {\"" << group
                                     << "\": {\"Image\": " << json_string(image) << "}}}]}";
        plasma_.emplace(std::vector<std::string>{"gjs", KELVANE_PLASMA_STAND_IN, plasma_state_.string()}, env);
        ASSERT_TRUE(plasma_->wait_for_prefix("ready")) << plasma_->all_output();
    }

    void set_xfconf(const std::string& property, const std::string& value) {
        const CommandResult r = run_command(
            {"xfconf-query", "-c", "xfce4-desktop", "-p", property, "-n", "-t", "string", "-s", value}, env);
        ASSERT_EQ(r.code, 0) << r.err;
    }

    // What the desktop holds now, read with its own tool: one text per place
    // it keeps a wallpaper.
    std::vector<std::string> stored() {
        const Desktop& d = (*desktop_);
        std::vector<std::string> texts;
        switch (d.mechanism) {
            case Mechanism::gsettings: {
                const CommandResult r = run_command({"gsettings", "get", d.schema, d.key}, env);
                EXPECT_EQ(r.code, 0) << r.err;
                // GVariant text: the values used here hold no quote or backslash.
                const std::string text = without_line_feed(r.out);
                texts.push_back(text.size() >= 2 ? text.substr(1, text.size() - 2) : text);
                break;
            }
            case Mechanism::xfconf:
                for (const std::string& backdrop : kBackdrops) {
                    const CommandResult r = run_command({"xfconf-query", "-c", "xfce4-desktop", "-p", backdrop}, env);
                    EXPECT_EQ(r.code, 0) << r.err;
                    texts.push_back(without_line_feed(r.out));
                }
                break;
            case Mechanism::plasma: {
                const auto state = json::parse(read_file(plasma_state_));
                EXPECT_TRUE(state.has_value());
                if (!state) break;
                for (const json::Value& desktop : *state->as_object()->find("desktops")->as_array()) {
                    const json::Object& config = *desktop.as_object()->find("config")->as_object();
                    const json::Value* group = config.find("Wallpaper/org.kde.image/General");
                    const json::Value* image = group ? group->as_object()->find("Image") : nullptr;
                    texts.push_back(image && image->as_string() ? *image->as_string() : "(none)");
                    const json::Value* plugin = desktop.as_object()->find("wallpaperPlugin");
                    plugins.push_back(plugin && plugin->as_string() ? *plugin->as_string() : "");
                }
                break;
            }
        }
        return texts;
    }

    // Every backdrop image the Xfce desktop keeps now.
    std::vector<std::string> stored_backdrops() {
        const CommandResult r = run_command({"xfconf-query", "-c", "xfce4-desktop", "-l", "-v"}, env);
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
        const Desktop& d = (*desktop_);
        switch (d.mechanism) {
            case Mechanism::gsettings: {
                const CommandResult r = run_command({"gsettings", "set", d.schema, d.key, "'" + setting + "'"}, env);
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
    std::string setting_of(const std::filesystem::path& file) const {
        return (*desktop_).uri ? "file://" + file.string() : file.string();
    }

    std::vector<std::string> everywhere(const std::string& text) const {
        return std::vector<std::string>((*desktop_).mechanism == Mechanism::gsettings  ? 1
                                        : (*desktop_).mechanism == Mechanism::xfconf ? kBackdrops.size()
                                                                                    : 2,
                                        text);
    }

    EnvChanges env;
    std::vector<std::string> plugins;  // Plasma's wallpaper plugins, read with stored()

protected:
    const Desktop* desktop_ = nullptr;
    std::filesystem::path root_, plasma_state_;
    std::unique_ptr<SessionBus> bus_;
    std::optional<ChildProcess> plasma_;
};

}  // namespace kelvane::testing_support
