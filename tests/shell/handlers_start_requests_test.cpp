// What the running program does for a later start from its folder, against
// the fake shell: the window shown as the tray's show does, or the reason it
// is not.

#include "app/shell/start_requests.hpp"

#include "tests/shell/fake_shell.hpp"

#include <gtest/gtest.h>

namespace kelvane::shell {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;
using Strings = std::vector<std::string>;
namespace fs = std::filesystem;

// Folds success and error into one string, so a single comparison covers both outcomes.
std::string answer_text(const Expected<void, std::string>& answer) { return answer ? "shown" : answer.error(); }

TEST(ShowForLaterStart, BringsTheWindowBackAsTheTrayShowDoes) {
    struct Row {
        const char* name;
        bool visible, minimized;
    };
    // All four starting states expect the same calls. The state of the window is not queried
    // first, or is_visible would be in the log, so a window already shown is still brought to the
    // front.
    const Row rows[] = {
        {"a hidden window (closed to the tray)", false, false},
        {"a hidden, minimised window", false, true},
        {"a shown but minimised window", true, true},
        {"a shown window", true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeShell fake;
        fake.activate();
        fake.register_state(fs::path("/start.png"), default_app_config());
        fake.win.visible = row.visible;
        fake.win.minimized = row.minimized;
        AppHandle app = fake.app();
        EXPECT_EQ(answer_text(show_window_for_later_start(app)), "shown");
        // The whole log is compared, so an extra call fails the test as well as a missing one.
        EXPECT_EQ(fake.log.entries(), (Strings{"window kelvane", "unminimize", "show", "set_focus"}));
        EXPECT_TRUE(fake.win.visible);
        EXPECT_FALSE(fake.win.minimized);
    }
}

TEST(ShowForLaterStart, ARefusalIsTheAnswerAndTheProgramGoesOn) {
    struct Row {
        const char* name;
        bool window_exists;
        std::string failing;
        const char* answer;
        Strings calls;
    };
    // The steps stop at the first refusal: when show is refused, set_focus is not in the log. The
    // same refusals on the tray's show end the program, while here they come back as text for the
    // later start.
    const Row rows[] = {
        {"no window", false, "", "no window labelled kelvane", {"window kelvane"}},
        {"unminimize refused", true, "unminimize", "unminimize failed: unminimize refused",
         {"window kelvane", "unminimize"}},
        {"show refused", true, "show", "show failed: show refused", {"window kelvane", "unminimize", "show"}},
        {"focus refused", true, "set_focus", "set focus failed: set_focus refused",
         {"window kelvane", "unminimize", "show", "set_focus"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeShell fake;
        fake.activate();
        fake.register_state(fs::path("/start.png"), default_app_config());
        fake.window_exists = row.window_exists;
        fake.win.visible = false;
        // An empty name stands for no refusal, as in the row where the window itself is missing.
        if (!row.failing.empty()) fake.win.failing = {row.failing};
        AppHandle app = fake.app();
        EXPECT_EQ(answer_text(show_window_for_later_start(app)), row.answer);
        EXPECT_EQ(fake.log.entries(), row.calls);
    }
}

TEST(ShowForLaterStart, NothingIsShownOnceTheProgramIsEnding) {
    FakeShell fake;
    fake.activate();
    fake.register_state(fs::path("/start.png"), default_app_config());
    // What the tray's quit and an exit request do first.
    ASSERT_TRUE(fake.control()->stop_and_wait(1s));
    fake.win.visible = false;
    AppHandle app = fake.app();
    EXPECT_EQ(answer_text(show_window_for_later_start(app)), "it is ending");
    // The check for the ending comes before the window lookup, so not even "window kelvane" is
    // logged. Bringing the window up at this point would show it just before the process goes
    // away.
    EXPECT_EQ(fake.log.entries(), Strings{});
    EXPECT_FALSE(fake.win.visible);
}

}  // namespace
}  // namespace kelvane::shell
