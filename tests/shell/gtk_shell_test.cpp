// The real shell's window, tray, events and exit, each test on an X server
// of its own, with the probe program as the application.

#include "platform/shell/shell.hpp"
#include "tests/shell/gtk_test_support.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

#include <string_view>

#include <thread>

#include <chrono>

namespace {

using namespace kelvane::testing_support;
using kelvane::shell::kDisplayLostExitCode;

// Adds nothing to the shared fixture; it gives these tests a suite name of their own, apart from
// the tray tests below.
class GtkShell : public ShellTest {};

// ------------------------------------------------------------- build --

TEST_F(GtkShell, AFailedBuildGivesOneErrorLineAndLeavesNothing) {
    // One way for a build to fail. A variable set to nullopt is removed from the probe's
    // environment; error and output are compared whole, so one extra line on either stream fails
    // the case.
    struct Case {
        const char* name;
        EnvChanges env;
        std::vector<std::string> args;
        std::string error;
        std::vector<std::string> output;
    };
    // The first two cases expect no output at all, as the probe counts leftover windows only when
    // it has a display. The icon case has no "setup" line, so the icon must be loaded before the
    // setup step runs.
    const Case cases[] = {
        {"no display", {{"DISPLAY", std::nullopt}}, {}, "cannot open display: DISPLAY is not set\n", {}},
        {"display that does not answer", {{"DISPLAY", ":4093"}}, {}, "cannot open display: :4093\n", {}},
        {"setup step error", {}, {"setup=fail"}, "setup refused: test\n", {"setup", "toplevels left 0"}},
        {"no program icon",
         {},
         {"icon=missing"},
         "cannot load the program icon /assets/32x32.png: status 404\n",
         {"toplevels left 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{"idle"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto p = probe(args, c.env);
        // 1 is the probe's code for a failed build; a build that hung or went ahead would end with
        // another code or not at all.
        EXPECT_EQ(p->wait_exit(), 1) << p->all_output();
        EXPECT_EQ(p->error_text(), c.error);
        EXPECT_EQ(p->lines(), c.output);
    }
}

// ----------------------------------------------------------- window --

TEST_F(GtkShell, OpensShownAtItsSizeWithReadyAsTheFirstEvent) {
    // The page reports only after its own call for the scenario was answered, so by this line the
    // window is open and the bridge works in both directions.
    auto p = probe({"idle"});
    ASSERT_TRUE(p->wait_for_prefix("report page-ready")) << p->all_output();
    ASSERT_GE(p->lines().size(), 2u);
    EXPECT_EQ(p->lines()[0], "setup");
    EXPECT_EQ(p->lines()[1], "run-event ready");
    // 920x680 is the size in the probe's settings, and 1280x800 is the whole test screen, since no
    // panel or window manager takes a part of it.
    EXPECT_EQ(ask(*p, "state"), "state visible=true minimized=false size=920x680 scale=1 work=1280x800");
    EXPECT_EQ(lines_starting(*p, "run-event").size(), 1u);
    // Opening is no resize.
    EXPECT_TRUE(lines_starting(*p, "window-event").empty()) << p->all_output();
}

TEST_F(GtkShell, ASizeSetByTheSetupStepIsTheOpeningSize) {
    // The size is one argument with a space inside; the probe's setup step reads the two numbers
    // from it.
    auto p = probe({"idle", "size=1000 700"});
    ASSERT_TRUE(p->wait_for_prefix("report page-ready")) << p->all_output();
    EXPECT_EQ(p->lines()[1], "setup resize ok");
    EXPECT_EQ(ask(*p, "state"), "state visible=true minimized=false size=1000x700 scale=1 work=1280x800");
    EXPECT_TRUE(lines_starting(*p, "window-event").empty()) << p->all_output();
}

TEST_F(GtkShell, WindowOperations) {
    auto p = probe({"idle"});
    ASSERT_TRUE(p->wait_for_prefix("report page-ready")) << p->all_output();
    // One command with the exact line it must bring. The steps share one process, so each state
    // line depends on the steps before it and the order of the table matters.
    struct Step {
        const char* command;
        const char* answer;
        const char* event;  // a line that must follow, or null
    };
    // Both refused sizes must leave the window as it was and raise no event. 700.4 is accepted and
    // comes back as 700.
    const Step steps[] = {
        {"hide", "hide ok", nullptr},
        {"state", "state visible=false minimized=false size=920x680 scale=1 work=1280x800", nullptr},
        {"show", "show ok", nullptr},
        {"state", "state visible=true minimized=false size=920x680 scale=1 work=1280x800", nullptr},
        {"unminimize", "unminimize ok", nullptr},
        {"focus", "focus ok", nullptr},
        {"lookup kelvane", "lookup kelvane found", nullptr},
        {"lookup Kelvane", "lookup Kelvane none", nullptr},
        {"off-main", "off-main error window operations run on the main thread only", nullptr},
        {"resize 0 5", "resize error invalid window size 0 by 5", nullptr},
        {"resize 5 -1", "resize error invalid window size 5 by -1", nullptr},
        {"resize 1000 700.4", "resize ok", "window-event resized kelvane"},
        {"state", "state visible=true minimized=false size=1000x700 scale=1 work=1280x800", nullptr},
        // Below the minimum the window keeps the minimum.
        {"resize 100 100", "resize ok", "window-event resized kelvane"},
        {"state", "state visible=true minimized=false size=400x300 scale=1 work=1280x800", nullptr},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.command);
        if (std::string_view(s.command) == "state") {
            // The display server reports a map or an iconify a moment after
            // the call that asked for it; the state is polled until it holds.
            std::string answer = ask(*p, s.command);
            // Up to three seconds, asking again every 50 milliseconds. If the state never holds,
            // the last answer goes into the failure message.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
            while (answer != s.answer && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                answer = ask(*p, s.command);
            }
            EXPECT_EQ(answer, s.answer);
            continue;
        }
        EXPECT_EQ(ask(*p, s.command), s.answer);
        // The event comes from the display server and may follow the answer, so it is waited for
        // and not looked up in the lines read so far.
        if (s.event) {
            EXPECT_TRUE(p->wait_for_prefix(s.event)) << p->all_output();
        }
    }
    // Four resize commands, two of them refused, leave two events; a third would mean that hide,
    // show or a refused size had raised one.
    EXPECT_EQ(lines_starting(*p, "window-event").size(), 2u) << p->all_output();
}

TEST_F(GtkShell, WindowEventsUnderAWindowManager) {
    // Without a window manager there is nobody to minimize a window or to ask it to close, so this
    // test brings its own.
    auto wm = helper({"openbox"});
    // wmctrl -m succeeds only once a window manager answers. The probe starts after that, so its
    // window is managed from the beginning.
    ASSERT_TRUE(eventually([&] { return x_tool({"wmctrl", "-m"}).code == 0; })) << wm->all_output();
    auto p = probe({"idle"});
    ASSERT_TRUE(p->wait_for_prefix("report page-ready")) << p->all_output();
    const std::string xid_line = ask(*p, "xid");
    ASSERT_TRUE(xid_line.starts_with("xid ")) << xid_line;
    // Drops the four characters of "xid " and keeps the number, which the X tools take as a window
    // id.
    const std::string xid = xid_line.substr(4);

    // A move is no resize; a resize by the window manager is one.
    ASSERT_EQ(x_tool({"xdotool", "windowmove", "--sync", xid, "50", "60"}).code, 0);
    // --sync makes the tool wait until the change has happened, so the move is over before the
    // resize begins.
    ASSERT_EQ(x_tool({"xdotool", "windowsize", "--sync", xid, "700", "500"}).code, 0);
    ASSERT_TRUE(p->wait_for_prefix("window-event resized kelvane")) << p->all_output();
    // One event for a move and a resize together: the move raised none.
    EXPECT_EQ(lines_starting(*p, "window-event").size(), 1u) << p->all_output();
    EXPECT_EQ(ask(*p, "state"), "state visible=true minimized=false size=700x500 scale=1 work=1280x800");

    ASSERT_EQ(x_tool({"xdotool", "windowminimize", "--sync", xid}).code, 0);
    // A minimized window still counts as visible; only the second flag changes. It is polled
    // because the window manager reports the change later than the tool returns.
    EXPECT_TRUE(eventually([&] { return ask(*p, "state").starts_with("state visible=true minimized=true"); }));
    EXPECT_EQ(ask(*p, "unminimize"), "unminimize ok");
    EXPECT_TRUE(eventually([&] { return ask(*p, "state").starts_with("state visible=true minimized=false"); }));

    // A close that the handler cancels keeps the window, hidden.
    EXPECT_EQ(ask(*p, "prevent-close on"), "prevent-close on");
    ASSERT_EQ(x_tool({"wmctrl", "-i", "-c", xid}).code, 0);
    ASSERT_TRUE(p->wait_for_prefix("window-event close_requested kelvane")) << p->all_output();
    // Printed by the probe's own handler, which hides the window before it cancels the close.
    EXPECT_EQ(p->wait_for_prefix("hide "), "hide ok");
    EXPECT_TRUE(ask(*p, "state").starts_with("state visible=false minimized=false"));
    EXPECT_EQ(ask(*p, "lookup kelvane"), "lookup kelvane found");

    // One that goes ahead takes the last window: an exit request, the exit
    // event, and the process ends with 0.
    EXPECT_EQ(ask(*p, "show"), "show ok");
    EXPECT_EQ(ask(*p, "prevent-close off"), "prevent-close off");
    // The close is sent again on every try until the process has gone, so a request that comes
    // before the window manager has taken the window back does not decide the test.
    ASSERT_TRUE(eventually([&] { return x_tool({"wmctrl", "-i", "-c", xid}).code == 0 && !p->running(); }))
        << p->all_output();
    EXPECT_EQ(p->wait_exit(), 0);
    EXPECT_EQ(lines_starting(*p, "run-event"),
              (std::vector<std::string>{"run-event ready", "run-event exit_requested", "run-event exit"}));
    // The program's last step comes after the exit event, once.
    EXPECT_EQ(p->lines().back(), "before-exit");
    EXPECT_EQ(lines_starting(*p, "before-exit").size(), 1u);
}

// Shows that the process can outlive its last window, and that an explicit exit is not held back
// by the same flag.
TEST_F(GtkShell, AnExitRequestThatIsPreventedKeepsTheProcess) {
    auto p = probe({"idle"});
    ASSERT_TRUE(p->wait_for_prefix("report page-ready")) << p->all_output();
    EXPECT_EQ(ask(*p, "prevent-exit on"), "prevent-exit on");
    // Sent without waiting for an answer, as the probe prints none for this command; the exit
    // request is the sign that it worked.
    p->send("destroy");
    ASSERT_TRUE(p->wait_for_prefix("run-event exit_requested")) << p->all_output();
    EXPECT_EQ(ask(*p, "lookup kelvane"), "lookup kelvane none");
    EXPECT_EQ(ask(*p, "state"), "state no window");
    // prevent-exit is still on, yet the process ends with 4: this exit goes past the request, so
    // the list below has one exit_requested and no exit event.
    p->send("exit 4");
    EXPECT_EQ(p->wait_exit(), 4);
    EXPECT_EQ(lines_starting(*p, "run-event"),
              (std::vector<std::string>{"run-event ready", "run-event exit_requested"}));
}

// Each stop signal reaches the handler as an event of the loop; a handler
// that does not end the program leaves it running, its window still there.
TEST_F(GtkShell, StopSignalsReachTheHandlerAsStopRequests) {
    auto p = probe({"idle"});
    ASSERT_TRUE(p->wait_for_prefix("report page-ready")) << p->all_output();
    std::vector<std::string> events{"run-event ready"};
    // All three go to the same process in turn, so the second and third also show that the
    // handling still works after the first signal.
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        ASSERT_EQ(kill(p->pid(), signal), 0);
        ASSERT_TRUE(p->wait_for_prefix("run-event stop_requested")) << p->all_output();
        events.push_back("run-event stop_requested");
        // An answer at all proves that the main loop still runs; its text proves that the window
        // was neither hidden nor minimized.
        EXPECT_TRUE(ask(*p, "state").starts_with("state visible=true minimized=false")) << p->all_output();
        EXPECT_TRUE(p->running());
    }
    EXPECT_EQ(lines_starting(*p, "run-event"), events);
    p->send("exit 0");
    EXPECT_EQ(p->wait_exit(), 0);
}

// The display goes with the session: the handler hears of it, then the
// process ends with the code for a lost display, not the toolkit's own way.
TEST_F(GtkShell, ALostDisplayReachesTheHandlerThenEndsTheProcess) {
    auto p = probe({"idle"});
    ASSERT_TRUE(p->wait_for_prefix("report page-ready")) << p->all_output();
    // Takes the display away under a running program; no command can ask for this, so the test
    // acts on the server itself.
    end_x_server();
    EXPECT_EQ(p->wait_exit(), kDisplayLostExitCode) << p->all_output();
    // The list ends with display_lost: neither an exit request nor an exit event follows it.
    EXPECT_EQ(lines_starting(*p, "run-event"),
              (std::vector<std::string>{"run-event ready", "run-event display_lost"}));
}

TEST_F(GtkShell, ExitEndsTheProcessWithItsCodeFromAnyThread) {
    struct Case {
        const char* command;
        int code;
    };
    // Each case needs a fresh probe because the command ends the process. The nonzero codes
    // differ, so a code that was lost or replaced on the way would show.
    for (const Case c : {Case{"exit 5", 5}, Case{"exit-from-worker 6", 6}, Case{"exit 0", 0}}) {
        SCOPED_TRACE(c.command);
        auto p = probe({"idle"});
        ASSERT_TRUE(p->wait_for_prefix("report page-ready")) << p->all_output();
        p->send(c.command);
        EXPECT_EQ(p->wait_exit(), c.code) << p->all_output();
        // Ended at once: no exit event, as for the tray's quit; the
        // program's last step all the same, on the main thread.
        EXPECT_EQ(lines_starting(*p, "run-event"), std::vector<std::string>{"run-event ready"});
        EXPECT_EQ(lines_starting(*p, "before-exit").size(), 1u);
    }
}

TEST_F(GtkShell, ATaskRunLaterRunsOnceOnTheMainLoopWhenItsDelayHasPassed) {
    auto p = probe({"idle"});
    ASSERT_TRUE(p->wait_for_prefix("report page-ready")) << p->all_output();
    // Taken before the commands are sent, so the time measured can only be longer than the real
    // delay. Only lower bounds are checked; a slow machine does not fail the test.
    const auto asked = std::chrono::steady_clock::now();
    // The longer delay is asked for first, so the order of the two lines shows that the tasks run
    // by their delay and not by the order of asking.
    p->send("later 400 second");
    p->send("later 150 first");
    EXPECT_EQ(p->wait_for_prefix("later "), "later first") << p->all_output();
    EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(150));
    ASSERT_TRUE(p->wait_for_prefix("later second")) << p->all_output();
    EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(400));
    // Each ran once, and the loop goes on.
    EXPECT_EQ(ask(*p, "lookup kelvane"), "lookup kelvane found");
    // The full list is compared at the end, so a task that had run a second time by now would show
    // here.
    EXPECT_EQ(lines_starting(*p, "later "), (std::vector<std::string>{"later first", "later second"}));
}

// ------------------------------------------------------------- tray --

class GtkTray : public ShellTest {
protected:
    // The full name is needed because the member hides the free function it calls, and the bare
    // name would call itself.
    std::optional<XWindowInfo> tray_panel() { return kelvane::testing_support::tray_panel(tool()); }
    std::optional<XWindowInfo> tray_icon() { return kelvane::testing_support::tray_icon(tool()); }
    // A popup of the program's own on the screen: the tray menu.
    bool menu_open() {
        // The window tree also lists windows that are not mapped, so a match by name and size is
        // then asked for its map state. The size limits, above 40 by 20 and below 400 by 200,
        // leave out the main window and tiny helper windows.
        for (const auto& w : x_windows(x_tool({"xwininfo", "-root", "-tree"}).out))
            if (w.res_name == "kelvane" && w.name == "kelvane" && w.width > 40 && w.width < 400 && w.height > 20 &&
                w.height < 200 &&
                x_tool({"xwininfo", "-id", w.id}).out.find("Map State: IsViewable") != std::string::npos)
                return true;
        return false;
    }
    // Clicks the middle of the icon: one at x 100 with a width of 24 is hit at 112. The rest of
    // the arguments go to xdotool's click, {"3"} for a right click or a repeat count and delay for
    // a double one.
    void click(const XWindowInfo& icon, const std::vector<std::string>& how) {
        std::vector<std::string> argv{"xdotool", "mousemove", std::to_string(icon.x + icon.width / 2),
                                      std::to_string(icon.y + icon.height / 2), "click"};
        argv.insert(argv.end(), how.begin(), how.end());
        ASSERT_EQ(x_tool(argv).code, 0);
    }
};

TEST_F(GtkTray, ClicksAndTheMenuReachTheHandler) {
    // trayer plays the part of the desktop's panel; without a tray host on the screen the icon
    // would have no place to appear.
    auto host = helper({"trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "120",
                        "--height", "32"});
    auto p = probe({"idle"});
    ASSERT_TRUE(p->wait_for_prefix("report page-ready")) << p->all_output();
    std::optional<XWindowInfo> icon;
    // The last look is kept in icon, so its position is the one used for the clicks below. Waiting
    // for the icon also covers the start of the panel.
    ASSERT_TRUE(eventually([&] { return (icon = tray_icon()).has_value(); })) << host->all_output();
    EXPECT_EQ(icon->name, "Kelvane");

    // Two clicks of button 1, 80 milliseconds apart, close enough to count as a double click. Each
    // is also reported as a left click, ahead of the double_click line.
    click(*icon, {"--repeat", "2", "--delay", "80", "1"});
    ASSERT_TRUE(p->wait_for_prefix("tray-event double_click")) << p->all_output();
    EXPECT_EQ(lines_starting(*p, "tray-event"),
              (std::vector<std::string>{"tray-event left_click", "tray-event left_click", "tray-event double_click"}));

    // A right click opens the menu; the first item is show, the last quit.
    click(*icon, {"3"});
    ASSERT_TRUE(p->wait_for_prefix("tray-event right_click")) << p->all_output();
    ASSERT_TRUE(eventually([&] { return menu_open(); }));
    // With the menu just opened, the first Down selects the first item and Return activates it.
    ASSERT_EQ(x_tool({"xdotool", "key", "Down", "Return"}).code, 0);
    EXPECT_EQ(p->wait_for_prefix("tray-event menu_item"), "tray-event menu_item show");
    // The next right click must open a new menu, so this one has to be off the screen first, or
    // the check that follows could see the old one.
    ASSERT_TRUE(eventually([&] { return !menu_open(); }));

    click(*icon, {"3"});
    ASSERT_TRUE(eventually([&] { return menu_open(); }));
    // Two presses reach quit although a separator lies between the items, because key movement
    // skips separators.
    ASSERT_EQ(x_tool({"xdotool", "key", "Down", "Down", "Return"}).code, 0);
    EXPECT_EQ(p->wait_for_prefix("tray-event menu_item"), "tray-event menu_item quit");
    // The probe's handler ends the process with 7 on quit.
    EXPECT_EQ(p->wait_exit(), 7) << p->all_output();
    // The icon goes with the process that owned it.
    EXPECT_FALSE(tray_icon());
    EXPECT_EQ(p->error_text(), "") << "the tray run printed diagnostics";
}

TEST_F(GtkTray, NoTrayMenuMeansNoIcon) {
    auto host = helper({"trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "120",
                        "--height", "32"});
    // The panel has to be up before its emptiness means anything; otherwise the test would pass
    // merely because no icon could be shown yet.
    ASSERT_TRUE(eventually([&] { return tray_panel().has_value(); })) << host->all_output();
    auto p = probe({"idle", "tray=none"});
    ASSERT_TRUE(p->wait_for_prefix("report page-ready")) << p->all_output();
    // There is no event to wait for when nothing should happen, so an icon that comes late gets
    // half a second to show itself.
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(tray_icon());
}

}  // namespace
