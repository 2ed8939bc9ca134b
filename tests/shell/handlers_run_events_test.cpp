#include "app/shell/run_events.hpp"

#include "app/shell/tray_events.hpp"
#include "tests/shell/fake_shell.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace kelvane::shell {
namespace {

using namespace testing_support;
using Strings = std::vector<std::string>;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A record the real rotation task acts on at once: no conditions, so the
// schedule always holds, one image, and a long interval so a second cycle
// comes only from the signal.
AppConfig one_image() {
    AppConfig c = default_app_config();
    c.fileTargets = {"/pics/a.png"};
    c.interval = 3600;
    return c;
}

RunEvent event_of(RunEventKind kind) { return {kind, {}}; }

// Hands the handler one event of this kind.
std::function<void(AppHandle&)> raising(RunEventKind kind) {
    return [kind](AppHandle& app) {
        RunEvent event = event_of(kind);
        handle_run_event(app, event);
    };
}

TEST(RunEventTest, ReadyStartsOneRotationTaskThatFindsTheRegisteredState) {
    FakeShell fake;
    fake.activate();
    fake.register_state(fs::path("/start.png"), one_image());
    AppHandle app = fake.app();
    RunEvent ready = event_of(RunEventKind::ready);
    handle_run_event(app, ready);
    // Spawned, not run: the handler waits for nothing.
    EXPECT_EQ(fake.log.entries(), Strings{"spawn"});
    EXPECT_EQ(fake.spawned_count(), 1u);

    fake.run_spawned();
    ASSERT_TRUE(fake.log.wait_for("wallpaper set /pics/a.png"));
    EXPECT_TRUE(fake.state()->schedule_active.copy());
    // The task lives on, waiting; a settings change wakes it for one more cycle.
    fake.log.clear();
    fake.state()->config_changed.fire();
    ASSERT_TRUE(fake.log.wait_for("wallpaper set /pics/a.png"));
}

TEST(RunEventTest, OtherEventsDoNothing) {
    for (RunEventKind kind : {RunEventKind::exit, RunEventKind::other}) {
        SCOPED_TRACE(static_cast<int>(kind));
        FakeShell fake;
        fake.activate();
        fake.register_state(fs::path("/start.png"), one_image());
        AppHandle app = fake.app();
        RunEvent event = event_of(kind);
        handle_run_event(app, event);
        EXPECT_EQ(fake.log.entries(), Strings{});
        EXPECT_FALSE(fake.control()->stopped());
    }
}

// Each end of the run that reaches this handler puts the start-up wallpaper
// back and stops the rotation; a stop signal then exits with 0 as the tray's
// quit does, while after an exit request and a lost display the shell ends
// the process itself.
TEST(RunEventTest, EveryEndOfTheRunRestoresTheStartUpWallpaper) {
    struct End {
        const char* name;
        RunEventKind kind;
        Strings after;  // what follows the restore
    };
    const End ends[] = {
        {"an exit request", RunEventKind::exit_requested, {}},
        {"a stop signal", RunEventKind::stop_requested, {"exit 0"}},
        {"a lost display", RunEventKind::display_lost, {}},
    };
    struct Row {
        const char* name;
        std::optional<fs::path> startup;
        Strings calls;
    };
    const Row rows[] = {
        {"a start-up wallpaper, even though no cycle changed it", fs::path("/start.png"),
         {"wallpaper set /start.png"}},
        {"an empty start-up path", fs::path(), {"wallpaper set "}},
        {"no start-up wallpaper", std::nullopt, {}},
    };
    for (const auto& end : ends) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(end.name) + ", " + row.name);
            FakeShell fake;
            fake.activate();
            fake.register_state(row.startup, one_image());
            AppHandle app = fake.app();
            RunEvent event = event_of(end.kind);
            bool cancelled = false;
            event.prevent_exit = [&] { cancelled = true; };
            handle_run_event(app, event);
            Strings want = row.calls;
            want.insert(want.end(), end.after.begin(), end.after.end());
            EXPECT_EQ(fake.log.entries(), want);
            EXPECT_FALSE(cancelled);
            EXPECT_TRUE(fake.control()->stopped());
        }
    }
}

// Every way of ending the run while the rotation task is inside a wallpaper
// call: the restore must come after that call, and nothing after the restore.
TEST(RunEventTest, TheRestoreIsTheLastWallpaperChangeOfTheRun) {
    struct Row {
        const char* name;
        std::function<void(AppHandle&)> end;
        Strings tail;  // after the held call
    };
    const Row rows[] = {
        {"the tray's quit",
         [](AppHandle& app) { handle_tray_event(app, {TrayEventKind::menu_item, "quit"}); },
         {"wallpaper set /start.png", "exit 0"}},
        {"an exit request", raising(RunEventKind::exit_requested), {"wallpaper set /start.png"}},
        {"a stop signal", raising(RunEventKind::stop_requested), {"wallpaper set /start.png", "exit 0"}},
        {"a lost display", raising(RunEventKind::display_lost), {"wallpaper set /start.png"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FakeShell fake;
        fake.activate();
        fake.register_state(fs::path("/start.png"), one_image());
        fake.wallpaper.hold_set_of("/pics/a.png");
        AppHandle app = fake.app();
        RunEvent ready = event_of(RunEventKind::ready);
        handle_run_event(app, ready);
        fake.run_spawned();
        ASSERT_TRUE(fake.wallpaper.wait_until_held());

        // The held call goes on only once the end of the run has begun, so a
        // restore that did not wait would come first.
        std::thread releaser([&] {
            const auto deadline = std::chrono::steady_clock::now() + 5s;
            while (!fake.control()->stopped() && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(1ms);
            }
            fake.wallpaper.release();
        });
        row.end(app);
        releaser.join();

        Strings want = {"spawn", "wallpaper set /pics/a.png"};
        want.insert(want.end(), row.tail.begin(), row.tail.end());
        EXPECT_EQ(fake.log.entries(), want);

        // A settings change after the end starts no cycle: the task has ended.
        fake.state()->config_changed.fire();
        fake.stop_tasks();
        EXPECT_EQ(fake.log.entries(), want);
        EXPECT_EQ(fake.wallpaper.shown(), "/start.png");
    }
}

TEST(RunEventDeathTest, AnEndWithoutSharedStateEndsTheProgramWithALine) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    FakeShell fake;
    fake.activate();
    AppHandle app = fake.app();
    RunEvent exit = event_of(RunEventKind::exit_requested);
    EXPECT_DEATH(handle_run_event(app, exit), "exit request: shared state is not registered");
    RunEvent stop = event_of(RunEventKind::stop_requested);
    EXPECT_DEATH(handle_run_event(app, stop), "stop signal: shared state is not registered");
    RunEvent lost = event_of(RunEventKind::display_lost);
    EXPECT_DEATH(handle_run_event(app, lost), "display lost: shared state is not registered");
    RunEvent ready = event_of(RunEventKind::ready);
    EXPECT_DEATH(handle_run_event(app, ready), "ready: rotation control is not registered");
}

}  // namespace
}  // namespace kelvane::shell
