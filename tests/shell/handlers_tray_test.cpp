/*
 * Feeds tray events to handle_tray_event() on a FakeShell and compares the resulting call log, the
 * window's flags and the text on stderr. A double click toggles the window by its visibility, the
 * menu id "show" brings it back whatever its state, and "quit" stops the rotation, puts the
 * start-up wallpaper back if one was read, and exits with 0. Failures are treated in two ways: a
 * refused window call or a missing state ends the program with one line, while a refused wallpaper
 * restore is reported and the quit goes on.
 */
#include "app/shell/tray_events.hpp"

#include "tests/shell/fake_shell.hpp"

#include <gtest/gtest.h>

namespace kelvane::shell {
namespace {

using namespace testing_support;
using Strings = std::vector<std::string>;
namespace fs = std::filesystem;

// Takes any id, known or not, so the rows can also send ids the handler has to ignore.
TrayEvent menu(std::string id) { return {TrayEventKind::menu_item, std::move(id)}; }
TrayEvent click(TrayEventKind kind) { return {kind, {}}; }

TEST(TrayEventTest, WindowOperationsInOrder) {
    struct Row {
        const char* name;
        bool visible, minimized;
        TrayEvent event;
        Strings calls;  // after the window lookup
        bool visible_after, minimized_after;
    };
    // Unlike a double click, the menu's show does not ask is_visible first, so the same calls are
    // expected from every starting state.
    const Strings bring_back = {"window kelvane", "unminimize", "show", "set_focus"};
    // Visibility alone picks the branch of a double click. A minimised window that reports itself
    // visible is therefore hidden and stays minimised, and minimized_after is true there. Menu ids
    // must match exactly: "Show", "QUIT" and "show " log nothing, not even the window lookup.
    const Row rows[] = {
        {"double click on a hidden window", false, false, click(TrayEventKind::double_click),
         {"window kelvane", "is_visible", "unminimize", "show", "set_focus"}, true, false},
        {"double click on a hidden, minimised window", false, true, click(TrayEventKind::double_click),
         {"window kelvane", "is_visible", "unminimize", "show", "set_focus"}, true, false},
        {"double click on a shown window", true, false, click(TrayEventKind::double_click),
         {"window kelvane", "is_visible", "hide"}, false, false},
        {"double click on a minimised window reported visible: hidden, not restored", true, true,
         click(TrayEventKind::double_click), {"window kelvane", "is_visible", "hide"}, false, true},
        {"show on a shown but minimised window", true, true, menu("show"), bring_back, true, false},
        {"show on a hidden window", false, false, menu("show"), bring_back, true, false},
        {"show on a shown window", true, false, menu("show"), bring_back, true, false},
        {"Show in another case", false, false, menu("Show"), {}, false, false},
        {"QUIT in another case", true, false, menu("QUIT"), {}, true, false},
        {"show with a trailing blank", false, false, menu("show "), {}, false, false},
        {"another id", false, false, menu("hide"), {}, false, false},
        {"an empty id", false, false, menu(""), {}, false, false},
        {"left click", false, false, click(TrayEventKind::left_click), {}, false, false},
        {"right click", true, false, click(TrayEventKind::right_click), {}, true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FakeShell fake;
        fake.activate();
        fake.register_state(fs::path("/start.png"), default_app_config());
        fake.win.visible = row.visible;
        fake.win.minimized = row.minimized;
        AppHandle app = fake.app();
        handle_tray_event(app, row.event);
        EXPECT_EQ(fake.log.entries(), row.calls);
        EXPECT_EQ(fake.win.visible, row.visible_after);
        EXPECT_EQ(fake.win.minimized, row.minimized_after);
    }
}

TEST(TrayEventTest, DoubleClickTwiceHidesThenShows) {
    FakeShell fake;
    fake.activate();
    fake.register_state(fs::path("/start.png"), default_app_config());
    AppHandle app = fake.app();
    handle_tray_event(app, click(TrayEventKind::double_click));
    // A fresh fake starts with a visible window, so the first double click takes the hide branch.
    EXPECT_FALSE(fake.win.visible);
    handle_tray_event(app, click(TrayEventKind::double_click));
    EXPECT_TRUE(fake.win.visible);
    EXPECT_EQ(fake.log.entries_starting("exit"), Strings{});
}

TEST(TrayEventTest, QuitRestoresTheStartUpWallpaperThenExitsWithZero) {
    struct Row {
        const char* name;
        // No value means the start-up read failed, and the desktop is left alone. An empty path is
        // a value and is set as it stands, which logs "wallpaper set " with nothing after the
        // blank.
        std::optional<fs::path> startup;
        Strings calls;
    };
    const Row rows[] = {
        {"a start-up wallpaper", fs::path("/start.png"), {"wallpaper set /start.png", "exit 0"}},
        {"no wallpaper at start-up: the empty path is set", fs::path(), {"wallpaper set ", "exit 0"}},
        {"the start-up read failed: nothing is set", std::nullopt, {"exit 0"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FakeShell fake;
        fake.activate();
        fake.wallpaper.set_shown("/rotated.png");
        fake.register_state(row.startup, default_app_config());
        AppHandle app = fake.app();
        handle_tray_event(app, menu("quit"));
        // The restore has to come before the exit, since nothing runs after a real one. The fake's
        // exit only logs and returns, which lets the test go on to look at the control.
        EXPECT_EQ(fake.log.entries(), row.calls);
        // The rotation is stopped for good.
        EXPECT_TRUE(fake.control()->stopped());
    }
}

TEST(TrayEventTest, AFailedRestoreIsReportedAndTheQuitGoesOn) {
    FakeShell fake;
    // A copy of the fake's layer with only set replaced, so the other wallpaper calls still reach
    // the fake.
    auto layer = fake.wallpaper.layer();
    layer.set = [&](std::string_view) -> Expected<void, std::string> {
        fake.log.add("wallpaper set refused");
        return unexpected(std::string("Access is denied. (os error 5)"));
    };
    // Declared after fake and layer and so destroyed before them, which matters because the
    // replaced function holds a reference to fake.
    ScopedWallpaperLayer failing(layer);
    fake.register_state(fs::path("/start.png"), default_app_config());
    AppHandle app = fake.app();
    ::testing::internal::CaptureStderr();
    handle_tray_event(app, menu("quit"));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "failed to set wallpaper: Access is denied. (os error 5)\n");
    // The exit still follows the refused restore: a desktop that cannot be changed must not keep
    // the program from ending.
    EXPECT_EQ(fake.log.entries(), (Strings{"wallpaper set refused", "exit 0"}));
}

TEST(TrayEventDeathTest, BrokenInvariantsEndTheProgramWithALine) {
    // In this style the child process runs the test again from its start instead of going on from
    // a bare fork, so threads of the parent cannot disturb it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Row {
        const char* name;
        TrayEvent event;
        bool window_exists;
        std::set<std::string> failing;
        bool registered;
        const char* line;  // a regular expression
    };
    const Row rows[] = {
        {"no window on a double click", click(TrayEventKind::double_click), false, {}, true,
         "tray event: no window labelled kelvane"},
        {"no window on show", menu("show"), false, {}, true, "tray event: no window labelled kelvane"},
        {"visibility query fails", click(TrayEventKind::double_click), true, {"is_visible"}, true,
         "tray event: is visible failed: is_visible refused"},
        {"hide fails", click(TrayEventKind::double_click), true, {"hide"}, true,
         "tray event: hide failed: hide refused"},
        {"unminimize fails", menu("show"), true, {"unminimize"}, true,
         "tray event: unminimize failed: unminimize refused"},
        {"show fails", menu("show"), true, {"show"}, true, "tray event: show failed: show refused"},
        {"focus fails", menu("show"), true, {"set_focus"}, true, "tray event: set focus failed: set_focus refused"},
        {"no shared state on quit", menu("quit"), true, {}, false,
         "tray event: shared state is not registered"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FakeShell fake;
        fake.activate();
        fake.window_exists = row.window_exists;
        // Visible, so that a double click goes on to hide. From a hidden window the row "hide
        // fails" would never reach the refused call.
        fake.win.visible = true;
        fake.win.failing = row.failing;
        if (row.registered) fake.register_state(fs::path("/start.png"), default_app_config());
        AppHandle app = fake.app();
        // The statement runs in a child process, so the parent survives the death and goes on with
        // the next row. The pattern is searched for in the child's stderr.
        EXPECT_DEATH(handle_tray_event(app, row.event), row.line);
    }
}

}  // namespace
}  // namespace kelvane::shell
