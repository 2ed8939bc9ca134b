// The real program from end to end: the built executable, copied into a
// folder of its own, under an X server of each test's own with a window
// manager (openbox) and a tray host (trayer), driven from outside as a user
// would, with the X tools. What it leaves behind is checked where a user
// would find it: config.json beside the executable, and the desktop
// background in a GSettings keyfile in the test's own folders.

#include "platform/shell/shell.hpp"
#include "tests/core/file_test_support.hpp"
#include "tests/platform/desktop_parts.hpp"
#include "tests/shell/gtk_test_support.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using namespace kelvane::testing_support;

// The default record as the program writes it after a resize.
std::string default_text_with_size(int width, int height) {
    std::string text(kDefaultText);
    const auto replace = [&](const std::string& from, const std::string& to) {
        const auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) text.replace(at, from.size(), to);
    };
    replace("\"windowWidth\": null", "\"windowWidth\": " + std::to_string(width));
    replace("\"windowHeight\": null", "\"windowHeight\": " + std::to_string(height));
    replace("\"windowMinimized\": null", "\"windowMinimized\": false");
    return text;
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_text(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// What xwininfo says about one window: its own (inner) size, without the
// window manager's frame, and whether it is on the screen.
struct ClientState {
    int width = -1;
    int height = -1;
    std::string map_state;
};

// The menu's last entry, chosen as a user does: with the keys, or with a
// click on it.
enum class Choose { keys, click };

class Program : public ShellTest {
protected:
    void SetUp() override {
        folder_ = home() / "program";
        fs::create_directories(folder_);
        // The executable alone, page and icons inside it: nothing of the
        // build tree is beside it.
        fs::copy_file(KELVANE_PROGRAM, folder_ / "kelvane");
        ASSERT_EQ(hosts_.start(env(), tool()), "");
    }

    fs::path config_path() const { return folder_ / "config.json"; }

    // The user's folders of the test, and the desktop background kept in a
    // keyfile there, so that `gsettings` sees what the program stored.
    virtual EnvChanges program_env() const {
        EnvChanges changes = env();
        changes["GSETTINGS_BACKEND"] = "keyfile";
        return changes;
    }

    std::string background() {
        const CommandResult r =
            run_command({"gsettings", "get", "org.gnome.desktop.background", "picture-uri"}, program_env());
        EXPECT_EQ(r.code, 0) << r.err;
        return r.out;
    }
    void set_background(const std::string& uri) {
        const CommandResult r = run_command(
            {"gsettings", "set", "org.gnome.desktop.background", "picture-uri", "'" + uri + "'"}, program_env());
        ASSERT_EQ(r.code, 0) << r.err;
    }

    // A real image file in the test's folder.
    fs::path image(const std::string& name, const char* source) {
        const fs::path path = home() / "images" / name;
        fs::create_directories(path.parent_path());
        fs::copy_file(source, path, fs::copy_options::overwrite_existing);
        return path;
    }

    // The user's own wallpaper (start) and a list of one other image
    // (shown), which the first cycle sets at once; their URIs.
    std::pair<std::string, std::string> one_image_to_rotate() {
        const fs::path start_image = image("start.png", KELVANE_START_IMAGE);
        const fs::path shown_image = image("shown.png", KELVANE_SHOWN_IMAGE);
        set_background("file://" + start_image.string());
        write_text(config_path(), "{\"interval\": 60, \"random\": false, \"fileTargets\": [\"" +
                                      shown_image.string() +
                                      "\"], \"startDt\": null, \"endDt\": null, \"weekly\": null, \"monthly\": null}");
        return {"file://" + start_image.string(), "file://" + shown_image.string()};
    }

    ChildProcess& start() {
        program_ = std::make_unique<ChildProcess>(std::vector<std::string>{(folder_ / "kelvane").string()},
                                                  program_env());
        return *program_;
    }

    // Reads what the program wrote, for a while.
    void pump(std::chrono::milliseconds how_long = 50ms) { (void)program_->wait_exit(how_long); }
    std::string diagnostics_after(std::chrono::milliseconds how_long) {
        pump(how_long);
        return program_->error_text();
    }

    // The program's window; empty when none shows up in time.
    std::string main_window() { return program_window(tool(), 10s, &last_search_); }

    ClientState client(const std::string& id) {
        const std::string info = x_tool({"xwininfo", "-id", id}).out;
        ClientState state;
        std::smatch m;
        if (std::regex_search(info, m, std::regex(R"(\n\s*Width: (\d+))"))) state.width = std::stoi(m[1]);
        if (std::regex_search(info, m, std::regex(R"(\n\s*Height: (\d+))"))) state.height = std::stoi(m[1]);
        if (std::regex_search(info, m, std::regex(R"(Map State: (\w+))"))) state.map_state = m[1];
        return state;
    }
    bool mapped(const std::string& id) { return client(id).map_state == "IsViewable"; }
    bool unmapped(const std::string& id) { return client(id).map_state == "IsUnMapped"; }
    // Whether the window is among the program's windows on the screen.
    bool window_visible(const std::string& id) {
        const auto found = x_tool({"xdotool", "search", "--onlyvisible", "--classname", "^kelvane$"}).out;
        std::istringstream ids(found);
        for (std::string line; std::getline(ids, line);)
            if (!line.empty() && window_number(line) == window_number(id)) return true;
        return false;
    }

    std::optional<XWindowInfo> tray_icon() { return kelvane::testing_support::tray_icon(tool()); }
    XWindowInfo wait_for_tray_icon() {
        std::optional<XWindowInfo> icon;
        EXPECT_TRUE(eventually([&] { return (icon = tray_icon()).has_value(); })) << hosts_.tray_host_output();
        return icon.value_or(XWindowInfo{});
    }
    // dx: from the icon's centre.
    void click(const XWindowInfo& icon, const std::vector<std::string>& how, int dx = 0) {
        std::vector<std::string> argv{"xdotool", "mousemove", std::to_string(icon.x + icon.width / 2 + dx),
                                      std::to_string(icon.y + icon.height / 2), "click"};
        argv.insert(argv.end(), how.begin(), how.end());
        ASSERT_EQ(x_tool(argv).code, 0);
    }
    void double_click(const XWindowInfo& icon, int dx = 0) { click(icon, {"--repeat", "2", "--delay", "80", "1"}, dx); }
    // The tray menu: a popup of the program's own on the screen.
    std::optional<XWindowInfo> menu_window() {
        for (const auto& w : x_windows(x_tool({"xwininfo", "-root", "-tree"}).out))
            if (w.res_name == "kelvane" && w.name == "kelvane" && w.width > 40 && w.width < 400 && w.height > 20 &&
                w.height < 200 && mapped(w.id))
                return w;
        return std::nullopt;
    }
    bool menu_open() { return menu_window().has_value(); }

    // Opens the tray menu and chooses its last entry, 閉じる, with the keys.
    void quit_with_menu_keys(const XWindowInfo& icon) {
        click(icon, {"3"});
        ASSERT_TRUE(eventually([&] { return menu_open(); }));
        // Nothing is selected when the menu opens: Up goes to its last entry.
        ASSERT_EQ(x_tool({"xdotool", "key", "Up", "Return"}).code, 0);
    }

    // Kept in out/screenshots/ of the source tree, where CI collects them.
    void keep_screenshot(const fs::path& shot, const std::string& name) {
        const fs::path out = fs::path(KELVANE_SOURCE_DIR) / "out" / "screenshots";
        fs::create_directories(out);
        fs::copy_file(shot, out / name, fs::copy_options::overwrite_existing);
    }
    // The window manager's state of a window it manages ("Normal",
    // "Iconic"); empty once the window is withdrawn (hidden).
    std::string wm_state(const std::string& id) {
        std::smatch m;
        const std::string text = x_tool({"xprop", "-id", id, "WM_STATE"}).out;
        return std::regex_search(text, m, std::regex(R"(window state: (\w+))")) ? std::string(m[1]) : "";
    }
    bool active(const std::string& id) {
        const CommandResult r = x_tool({"xdotool", "getactivewindow"});
        return r.code == 0 && window_number(r.out) == window_number(id);
    }

    // What went wrong, for the message of a test that found no window.
    std::string no_window() {
        std::ostringstream text;
        text << "xdotool search: " << last_search_.code << " " << last_search_.out << last_search_.err
             << "\nwmctrl -l: " << x_tool({"wmctrl", "-l"}).out << "program running: " << program_->running() << "\n"
             << program_->all_output();
        return text.str();
    }

    // The first cycle sets the one image of the list; the tray menu's
    // 閉じる, chosen with the keys or a click, puts the start-up wallpaper
    // back and ends the program.
    void quit_from_the_tray_menu(Choose choose = Choose::keys) {
        const auto [start_uri, shown_uri] = one_image_to_rotate();
        ASSERT_EQ(background(), "'" + start_uri + "'\n");

        ChildProcess& p = start();
        ASSERT_FALSE(main_window().empty()) << no_window();
        // The first cycle runs at once: the one image of the list.
        ASSERT_TRUE(eventually([&] { return background() == "'" + shown_uri + "'\n"; })) << p.all_output();
        const XWindowInfo icon = wait_for_tray_icon();
        ASSERT_FALSE(icon.id.empty());

        click(icon, {"3"});
        std::optional<XWindowInfo> menu;
        ASSERT_TRUE(eventually([&] { return (menu = menu_window()).has_value(); }));
        switch (choose) {
            case Choose::keys: {
                const fs::path shot = home() / "menu.png";
                if (x_tool({"import", "-window", menu->id, shot.string()}).code == 0) {
                    keep_screenshot(shot, "tray-menu.png");
                }
                // Nothing is selected when the menu opens: Up goes to its last entry.
                ASSERT_EQ(x_tool({"xdotool", "key", "Up", "Return"}).code, 0);
                break;
            }
            case Choose::click:
                // The last of the menu's entries lies in its lowest quarter.
                ASSERT_EQ(x_tool({"xdotool", "mousemove", std::to_string(menu->x + menu->width / 2),
                                  std::to_string(menu->y + menu->height * 7 / 8), "click", "1"})
                              .code,
                          0);
                break;
        }
        EXPECT_EQ(p.wait_exit(), 0) << p.all_output();

        EXPECT_EQ(background(), "'" + start_uri + "'\n");
        EXPECT_FALSE(tray_icon()) << "the tray icon goes with the program";
        // Not a line of the toolkit's warnings either.
        EXPECT_EQ(p.error_text(), "");
    }

    fs::path folder_;
    CommandResult last_search_;
    DesktopHosts hosts_;
    std::unique_ptr<ChildProcess> program_;
};

TEST_F(Program, StartsWithItsWindowAndTheDefaultSettingsBesideTheExecutable) {
    ChildProcess& p = start();
    const std::string id = main_window();
    ASSERT_FALSE(id.empty()) << no_window();

    EXPECT_EQ(x_tool({"xdotool", "getwindowname", id}).out, "Kelvane\n");
    const ClientState state = client(id);
    EXPECT_EQ(state.width, 920);
    EXPECT_EQ(state.height, 680);
    EXPECT_EQ(state.map_state, "IsViewable");
    EXPECT_TRUE(eventually([&] { return active(id); })) << "the window opens focused";

    EXPECT_EQ(read_text(config_path()), kDefaultText);
    EXPECT_EQ(fs::file_size(config_path()), 238u);
    EXPECT_EQ(diagnostics_after(200ms), kMissingLine);
    EXPECT_TRUE(p.running());
    // Nothing else lands beside the executable: the web view keeps its data
    // in the user's folders.
    std::set<std::string> beside;
    for (const auto& entry : fs::directory_iterator(folder_)) beside.insert(entry.path().filename().string());
    EXPECT_EQ(beside, (std::set<std::string>{"config.json", "kelvane"}));
}

TEST_F(Program, EveryResizeStoresTheInnerSize) {
    ChildProcess& p = start();
    const std::string id = main_window();
    ASSERT_FALSE(id.empty()) << no_window();
    struct Row {
        const char* name;
        int width, height;                // asked of the window manager
        int stored_width, stored_height;  // what the window got, and so what is stored
    };
    const Row rows[] = {
        {"smaller", 700, 500, 700, 500},
        {"larger", 1100, 720, 1100, 720},
        {"below the minimum inner size", 300, 200, 400, 300},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(x_tool({"xdotool", "windowsize", "--sync", id, std::to_string(row.width),
                          std::to_string(row.height)})
                      .code,
                  0);
        const std::string expected = default_text_with_size(row.stored_width, row.stored_height);
        EXPECT_TRUE(eventually([&] { return read_text(config_path()) == expected; }))
            << read_text(config_path()) << "\n" << p.all_output();
        const ClientState state = client(id);
        EXPECT_EQ(state.width, row.stored_width);
        EXPECT_EQ(state.height, row.stored_height);
    }
    EXPECT_EQ(diagnostics_after(50ms), kMissingLine);
}

// The size is stored a moment after the window came to rest, or when the
// program ends before that moment: here the tray menu is open already, and
// its 閉じる comes right after the resize.
TEST_F(Program, ASizeNotStoredYetIsStoredWhenTheProgramEnds) {
    ChildProcess& p = start();
    const std::string id = main_window();
    ASSERT_FALSE(id.empty()) << no_window();
    const XWindowInfo icon = wait_for_tray_icon();
    ASSERT_FALSE(icon.id.empty());
    EXPECT_TRUE(eventually([&] { return read_text(config_path()) == kDefaultText; }));

    click(icon, {"3"});
    ASSERT_TRUE(eventually([&] { return menu_open(); }));
    ASSERT_EQ(x_tool({"xdotool", "windowsize", "--sync", id, "700", "500"}).code, 0);
    // Nothing is selected when the menu opens: Up goes to its last entry.
    ASSERT_EQ(x_tool({"xdotool", "key", "Up", "Return"}).code, 0);
    EXPECT_EQ(p.wait_exit(), 0) << p.all_output();
    EXPECT_EQ(read_text(config_path()), default_text_with_size(700, 500));
    EXPECT_EQ(p.error_text(), kMissingLine);
}

TEST_F(Program, ClosingHidesTheWindowAndTheTrayBringsItBack) {
    ChildProcess& p = start();
    const std::string id = main_window();
    ASSERT_FALSE(id.empty()) << no_window();
    const XWindowInfo icon = wait_for_tray_icon();
    ASSERT_FALSE(icon.id.empty());
    EXPECT_EQ(icon.name, "Kelvane");

    // Each step, and the state the window must reach: on the screen,
    // minimised (iconic for the window manager), or hidden (withdrawn).
    enum class Action { close, double_click, menu_show, minimise };
    enum class Shown { shown, minimised, hidden };
    struct Step {
        const char* name;
        Action action;
        Shown state;
    };
    const Step steps[] = {
        {"a close request hides", Action::close, Shown::hidden},
        {"double click on the hidden window", Action::double_click, Shown::shown},
        {"double click on the shown window", Action::double_click, Shown::hidden},
        {"show on the hidden window", Action::menu_show, Shown::shown},
        {"show on the shown window", Action::menu_show, Shown::shown},
        {"minimise", Action::minimise, Shown::minimised},
        // A minimised window still counts as visible: hidden, not restored.
        {"double click on the minimised window", Action::double_click, Shown::hidden},
        {"double click after that", Action::double_click, Shown::shown},
        {"minimise again", Action::minimise, Shown::minimised},
        {"show on the minimised window", Action::menu_show, Shown::shown},
        {"a second close request", Action::close, Shown::hidden},
    };
    // The toolkit counts a click soon after a double click, near the same
    // place, as a triple click; so each double click lands on another half
    // of the icon, as a hand would, rather than waiting that time out.
    int side = -1;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        switch (step.action) {
            case Action::close:
                ASSERT_EQ(x_tool({"wmctrl", "-i", "-c", id}).code, 0);
                break;
            case Action::double_click:
                double_click(icon, side * icon.width / 4);
                side = -side;
                break;
            case Action::menu_show:
                click(icon, {"3"});
                ASSERT_TRUE(eventually([&] { return menu_open(); }));
                // Nothing is selected when the menu opens: Down goes to its first entry.
                ASSERT_EQ(x_tool({"xdotool", "key", "Down", "Return"}).code, 0);
                ASSERT_TRUE(eventually([&] { return !menu_open(); }));
                break;
            case Action::minimise:
                ASSERT_EQ(x_tool({"xdotool", "windowminimize", "--sync", id}).code, 0);
                break;
        }
        switch (step.state) {
            case Shown::shown:
                ASSERT_TRUE(eventually([&] { return mapped(id) && wm_state(id) == "Normal"; })) << p.all_output();
                EXPECT_TRUE(window_visible(id));
                EXPECT_TRUE(eventually([&] { return active(id); })) << "a window brought back gets the focus";
                EXPECT_EQ(client(id).width, 920);
                EXPECT_EQ(client(id).height, 680);
                break;
            case Shown::minimised:
                ASSERT_TRUE(eventually([&] { return unmapped(id) && wm_state(id) == "Iconic"; })) << p.all_output();
                break;
            case Shown::hidden:
                ASSERT_TRUE(eventually([&] { return unmapped(id) && wm_state(id).empty(); })) << p.all_output();
                EXPECT_FALSE(window_visible(id));
                break;
        }
        pump();
        EXPECT_TRUE(p.running()) << p.all_output();
    }
    // Neither hiding nor showing is a resize.
    EXPECT_EQ(read_text(config_path()), kDefaultText);
    EXPECT_EQ(diagnostics_after(50ms), kMissingLine);
}

struct QuitWay {
    const char* name;
    Choose choose;
};

void PrintTo(const QuitWay& row, std::ostream* out) { *out << row.name; }

class ProgramQuit : public Program, public ::testing::WithParamInterface<QuitWay> {};

TEST_P(ProgramQuit, FromTheTrayMenuPutsTheStartUpWallpaperBackAndEnds) { quit_from_the_tray_menu(GetParam().choose); }

INSTANTIATE_TEST_SUITE_P(Ways, ProgramQuit,
                         ::testing::Values(QuitWay{"keys", Choose::keys}, QuitWay{"click", Choose::click}),
                         [](const ::testing::TestParamInfo<QuitWay>& info) { return std::string(info.param.name); });

// The program rotating two images every second from the start-up wallpaper
// of the test's desktop, as a session finds it when it ends the program.
class RotatingProgram : public Program {
protected:
    // Starts the program and waits until the rotation has set one of its
    // images; false when none came.
    bool start_rotating() {
        const fs::path start_image = image("start.png", KELVANE_START_IMAGE);
        const fs::path first = image("first.png", KELVANE_SHOWN_IMAGE);
        const fs::path second = image("second.png", KELVANE_START_IMAGE);
        start_value_ = "'file://" + start_image.string() + "'\n";
        set_background("file://" + start_image.string());
        write_text(config_path(), "{\"interval\": 1, \"random\": false, \"fileTargets\": [\"" + first.string() +
                                      "\", \"" + second.string() + "\"]}");
        const std::set<std::string> rotated{"'file://" + first.string() + "'\n", "'file://" + second.string() + "'\n"};
        start();
        return eventually([&] { return rotated.contains(background()); });
    }
    const std::string& start_value() const { return start_value_; }

private:
    std::string start_value_;
};

struct StopSignal {
    const char* name;
    int signal;
};

void PrintTo(const StopSignal& row, std::ostream* out) { *out << row.name; }

class ProgramStopSignal : public RotatingProgram, public ::testing::WithParamInterface<StopSignal> {};

// A logout or a service stop (SIGTERM), Ctrl+C (SIGINT), a closed terminal
// (SIGHUP): each ends the program as the tray's quit does.
TEST_P(ProgramStopSignal, PutsTheStartUpWallpaperBackAndEndsWithZero) {
    ASSERT_TRUE(start_rotating()) << background() << program_->all_output();
    ASSERT_EQ(kill(program_->pid(), GetParam().signal), 0);
    EXPECT_EQ(program_->wait_exit(), 0) << program_->all_output();
    EXPECT_EQ(background(), start_value());
    EXPECT_FALSE(tray_icon()) << "the tray icon goes with the program";
    EXPECT_EQ(program_->error_text(), "");
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramStopSignal,
                         ::testing::Values(StopSignal{"SIGTERM", SIGTERM}, StopSignal{"SIGINT", SIGINT},
                                           StopSignal{"SIGHUP", SIGHUP}),
                         [](const ::testing::TestParamInfo<StopSignal>& info) { return std::string(info.param.name); });

// The session's end takes the display away: the wallpaper, which does not
// need it, is back before the process ends.
TEST_F(RotatingProgram, ALostDisplayPutsTheStartUpWallpaperBackBeforeTheEnd) {
    ASSERT_TRUE(start_rotating()) << background() << program_->all_output();
    end_x_server();
    EXPECT_EQ(program_->wait_exit(), kelvane::shell::kDisplayLostExitCode) << program_->all_output();
    EXPECT_EQ(background(), start_value());
}

// A start with a window size stored by an earlier run.
struct StoredSize {
    const char* name;
    const char* window_keys;  // the window keys of config.json
    int width, height;        // the inner size the window opens with
};

void PrintTo(const StoredSize& row, std::ostream* out) { *out << row.name; }

class ProgramWithStoredSize : public Program, public ::testing::WithParamInterface<StoredSize> {};

TEST_P(ProgramWithStoredSize, OpensAtTheStoredSize) {
    const StoredSize& row = GetParam();
    const std::string text = std::string("{\"interval\": 60, \"fileTargets\": [], ") + row.window_keys + "}";
    write_text(config_path(), text);

    ChildProcess& p = start();
    const std::string id = main_window();
    ASSERT_FALSE(id.empty()) << no_window();
    const ClientState state = client(id);
    EXPECT_EQ(state.width, row.width);
    EXPECT_EQ(state.height, row.height);
    EXPECT_EQ(state.map_state, "IsViewable");
    const std::string wm_state = x_tool({"xprop", "-id", id, "_NET_WM_STATE"}).out;
    EXPECT_EQ(wm_state.find("_NET_WM_STATE_HIDDEN"), std::string::npos) << wm_state;
    // Opening at a size is no resize: the file stays as it was.
    pump(300ms);
    EXPECT_EQ(read_text(config_path()), text);
    EXPECT_EQ(p.error_text(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ProgramWithStoredSize,
    ::testing::Values(StoredSize{"both", "\"windowWidth\": 1000, \"windowHeight\": 700", 1000, 700},
                      StoredSize{"width_only", "\"windowWidth\": 1000, \"windowHeight\": null", 920, 680},
                      // Stored while minimised: the window opens shown, at its minimum.
                      StoredSize{"minimised", "\"windowWidth\": 0, \"windowHeight\": 0, \"windowMinimized\": true",
                                 400, 300}),
    [](const ::testing::TestParamInfo<StoredSize>& info) { return std::string(info.param.name); });

// Started as some launchers do, with every standard stream closed: the
// numbers 0 to 2 stay on /dev/null for the whole run, so no file, socket or
// X connection takes one and gets the diagnostics.
TEST_F(Program, StartedWithoutStandardStreamsKeepsThemOnDevNull) {
    program_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"sh", "-c", "exec \"$0\" <&- >&- 2>&-", (folder_ / "kelvane").string()},
        program_env());
    const std::string id = main_window();
    ASSERT_FALSE(id.empty()) << no_window();
    ASSERT_TRUE(eventually([&] { return fs::exists(config_path()); }));
    const fs::path fds = fs::path("/proc") / std::to_string(program_->pid()) / "fd";
    for (int fd = 0; fd <= 2; ++fd) {
        SCOPED_TRACE(fd);
        std::error_code ec;
        EXPECT_EQ(fs::read_symlink(fds / std::to_string(fd), ec), "/dev/null") << ec.message();
    }
    EXPECT_TRUE(program_->running());
}

// The program's windows that the window manager manages, by their title.
int managed_windows_titled(const CommandResult& wmctrl_list, const std::string& title) {
    int count = 0;
    std::istringstream lines(wmctrl_list.out);
    for (std::string line; std::getline(lines, line);)
        if (line.ends_with(" " + title)) ++count;
    return count;
}

// Started again while it runs with its window closed to the tray (as a user
// does who forgot it runs): the running program shows its window, and the
// second start ends at once, having read and written nothing, so neither
// the settings file nor the user's own wallpaper can be lost to it.
TEST_F(Program, ASecondStartFromTheSameFolderShowsTheWindowAndTouchesNothing) {
    const auto [start_uri, shown_uri] = one_image_to_rotate();
    FileEvents openings(folder_, IN_OPEN, "config.json");
    ChildProcess& p = start();
    const std::string id = main_window();
    ASSERT_FALSE(id.empty()) << no_window();
    ASSERT_TRUE(eventually([&] { return background() == "'" + shown_uri + "'\n"; })) << p.all_output();
    // The start-up load and the page's own read are done.
    ASSERT_TRUE(eventually([&] { return openings.count() >= 2; }, 15s)) << openings.count();

    const fs::path keyfile = home() / "config" / "glib-2.0" / "settings" / "keyfile";
    const int opened_by_program = openings.count();
    const std::string config_before = read_text(config_path());
    const std::string keyfile_before = read_text(keyfile);
    ASSERT_NE(keyfile_before.find(shown_uri), std::string::npos) << keyfile_before;
    // This test's own read is counted too, a moment later.
    ASSERT_TRUE(eventually([&] { return openings.count() == opened_by_program + 1; })) << openings.count();
    const int opened_before = openings.count();
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_EQ(x_tool({"wmctrl", "-i", "-c", id}).code, 0);
        ASSERT_TRUE(eventually([&] { return unmapped(id) && wm_state(id).empty(); })) << p.all_output();

        ChildProcess second({(folder_ / "kelvane").string()}, program_env());
        EXPECT_EQ(second.wait_exit(2s), 0) << second.all_output();
        EXPECT_EQ(second.error_text(), "");
        EXPECT_TRUE(eventually([&] { return mapped(id) && wm_state(id) == "Normal"; })) << p.all_output();
        EXPECT_TRUE(window_visible(id));
        EXPECT_TRUE(eventually([&] { return active(id); })) << "the window shown gets the focus";
        EXPECT_EQ(managed_windows_titled(x_tool({"wmctrl", "-l"}), "Kelvane"), 1);
    }
    // Events are counted as they come; a late one would have arrived by now.
    pump(200ms);
    EXPECT_EQ(openings.count(), opened_before) << "config.json was opened";
    EXPECT_EQ(read_text(config_path()), config_before);
    EXPECT_EQ(read_text(keyfile), keyfile_before);
    pump();
    EXPECT_TRUE(p.running()) << p.all_output();

    // The running program still holds the user's own wallpaper to put back.
    const XWindowInfo icon = wait_for_tray_icon();
    ASSERT_FALSE(icon.id.empty());
    ASSERT_NO_FATAL_FAILURE(quit_with_menu_keys(icon));
    EXPECT_EQ(p.wait_exit(), 0) << p.all_output();
    EXPECT_EQ(background(), "'" + start_uri + "'\n");
    EXPECT_EQ(p.error_text(), "");
}

TEST_F(Program, AStartFromAnotherFolderRunsBesideIt) {
    ChildProcess& p = start();
    ASSERT_FALSE(main_window().empty()) << no_window();
    const fs::path other = home() / "other";
    fs::create_directories(other);
    fs::copy_file(KELVANE_PROGRAM, other / "kelvane");
    ChildProcess second({(other / "kelvane").string()}, program_env());
    EXPECT_TRUE(eventually([&] { return managed_windows_titled(x_tool({"wmctrl", "-l"}), "Kelvane") == 2; }, 15s))
        << x_tool({"wmctrl", "-l"}).out << second.all_output();
    EXPECT_TRUE(eventually([&] { return read_text(other / "config.json") == kDefaultText; }));
    (void)second.wait_exit(300ms);
    EXPECT_TRUE(second.running()) << second.all_output();
    EXPECT_EQ(second.error_text(), kMissingLine);
    EXPECT_TRUE(p.running()) << p.all_output();
    EXPECT_EQ(read_text(config_path()), kDefaultText);
}

TEST_F(Program, Screenshot) {
    // One image in the list, for a thumbnail on the page.
    const fs::path listed = image("listed.png", KELVANE_START_IMAGE);
    write_text(config_path(), "{\"interval\": 60, \"random\": false, \"fileTargets\": [\"" + listed.string() + "\"]}");
    // Counted without reading: the program opens config.json once at
    // start-up and once more when the page asks for the settings.
    FileEvents openings(folder_, IN_OPEN, "config.json");
    start();
    const std::string id = main_window();
    ASSERT_FALSE(id.empty()) << no_window();
    EXPECT_TRUE(eventually([&] { return openings.count() >= 2; }, 15s))
        << "the page did not ask for the settings; config.json opened " << openings.count() << " times";

    // The page has painted once two shots in a row are the same and show
    // more than a blank window.
    const fs::path shot = home() / "shot.png";
    std::string previous;
    int colours = 0;
    std::string size;
    const bool painted = eventually(
        [&] {
            if (x_tool({"import", "-window", id, shot.string()}).code != 0) return false;
            // The line ends with a line feed: the tool runner keeps whole lines only.
            const CommandResult r = x_tool({"identify", "-format", "%# %k %wx%h\n", shot.string()});
            std::istringstream fields(r.out);
            std::string signature;
            if (r.code != 0 || !(fields >> signature >> colours >> size)) return false;
            const bool same = signature == previous;
            previous = signature;
            return same && colours > 100;
        },
        15s);
    EXPECT_TRUE(painted) << colours << " colours";
    EXPECT_EQ(size, "920x680");

    keep_screenshot(shot, "program.png");
    EXPECT_EQ(diagnostics_after(50ms), "");
}

}  // namespace

namespace {

// The same against dconf, the settings backend of a GNOME session, through
// its service on a session bus of the test's own.
class ProgramOnDconf : public Program {
protected:
    void SetUp() override {
        Program::SetUp();
        if (HasFatalFailure()) return;
        bus_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--print-address=1"}, env());
        const std::optional<std::string> address = bus_->wait_for_prefix("unix:");
        ASSERT_TRUE(address.has_value()) << bus_->all_output();
        address_ = *address;
    }

    EnvChanges program_env() const override {
        EnvChanges changes = env();
        changes["GSETTINGS_BACKEND"] = "dconf";
        changes["DBUS_SESSION_BUS_ADDRESS"] = address_;
        return changes;
    }

private:
    std::unique_ptr<ChildProcess> bus_;
    std::string address_;
};

TEST_F(ProgramOnDconf, QuitFromTheTrayMenuPutsTheStartUpWallpaperBackAndEnds) {
    quit_from_the_tray_menu();
    // The values went through dconf's own database, and no keyfile was made.
    EXPECT_TRUE(fs::exists(home() / "config" / "dconf" / "user"));
    EXPECT_FALSE(fs::exists(home() / "config" / "glib-2.0" / "settings" / "keyfile"));
}

}  // namespace

namespace {

// The whole program on each desktop the wallpaper reaches: the rotation shows
// the list in that desktop's own setting, and the tray's 閉じる puts the
// desktop's start-up setting back as it was.
class ProgramOnEachDesktop : public Program, public ::testing::WithParamInterface<Desktop> {
protected:
    void SetUp() override {
        Program::SetUp();
        if (HasFatalFailure()) return;
        parts_.prepare(GetParam(), home());
    }

    EnvChanges program_env() const override {
        EnvChanges changes = Program::program_env();
        for (const char* name : {"XDG_CURRENT_DESKTOP", "DBUS_SESSION_BUS_ADDRESS"}) changes[name] = parts_.env.at(name);
        return changes;
    }

    DesktopParts parts_;
};

TEST_P(ProgramOnEachDesktop, RotatesThatDesktopsWallpaperAndPutsItBackOnQuit) {
    const std::vector<std::string> start_up = parts_.stored();
    const fs::path a = image("a.png", KELVANE_START_IMAGE), b = image("b.png", KELVANE_SHOWN_IMAGE);
    write_text(config_path(), "{\"interval\": 1, \"random\": false, \"fileTargets\": [\"" + a.string() + "\", \"" +
                                  b.string() + "\"]}");

    ChildProcess& p = start();
    ASSERT_FALSE(main_window().empty()) << no_window();
    for (const fs::path& shown : {a, b, a}) {
        SCOPED_TRACE(shown);
        EXPECT_TRUE(eventually([&] { return parts_.stored() == parts_.everywhere(parts_.setting_of(shown)); }, 5s))
            << p.all_output();
    }
    const XWindowInfo icon = wait_for_tray_icon();
    ASSERT_FALSE(icon.id.empty());
    ASSERT_NO_FATAL_FAILURE(quit_with_menu_keys(icon));
    EXPECT_EQ(p.wait_exit(), 0) << p.all_output();
    EXPECT_EQ(parts_.stored(), start_up);
    EXPECT_EQ(p.error_text(), "");
}

INSTANTIATE_TEST_SUITE_P(Desktops, ProgramOnEachDesktop, ::testing::ValuesIn(kDesktops),
                         [](const ::testing::TestParamInfo<Desktop>& info) { return std::string(info.param.name); });

}  // namespace
