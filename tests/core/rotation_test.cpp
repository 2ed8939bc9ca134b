/*
 * Tests the wallpaper rotation as single cycles, as an interruptible wait, and as a whole loop
 * with its stop control. The cycle tests call run_rotation_cycle directly with hooks that answer
 * from a World, so the clock, the random picks and the wallpaper shown are scripted and the
 * applied paths are recorded. The loop fixtures run wallpaper_rotation_loop on a thread with the
 * real signal and wait, but replace the clock and the wallpaper hooks. Test and loop thread meet
 * through a mutex and a condition variable. A held wallpaper call must be released and the signal
 * fired before the thread can be joined.
 */
#include "app/core/rotation.hpp"

#include "platform/paths/path_text.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <thread>

namespace kelvane {
namespace {

using std::filesystem::path;
using namespace std::chrono_literals;

// The third value is the time of day in seconds: 43200 lies inside the 09:00 to 17:00 window of
// list_config, 72000 outside it. Swapping one for the other is how the tests start and end the
// schedule.
const LocalDateTime kNoon{Weekday::monday, 1, 12 * 3600, 0};
const LocalDateTime kEvening{Weekday::monday, 1, 20 * 3600, 0};

// The outside world of one or more cycles, under the test's control.
struct World {
    LocalDateTime now = kNoon;
    // Answers for the random hook, used from the front. Asking for one while this is empty fails
    // the test, so the list-order tests also show that nothing was drawn at random.
    std::deque<std::size_t> picks;
    std::optional<path> shown;  // what current_wallpaper reports
    std::vector<std::string> applied;
    // Shows whether a cycle had to ask for the wallpaper on screen or found its position without
    // it.
    int current_calls = 0;
    std::vector<std::uint64_t> waits;

    // The lambdas keep a pointer to this World, so it must outlive the hooks and stay where it is.
    // In return, a later change to now or shown reaches hooks made earlier. The entries are
    // matched by position, so their order matters.
    RotationHooks hooks() {
        return {
            [this] { return now; },
            [this](std::size_t size) {
                EXPECT_FALSE(picks.empty()) << "unexpected random pick";
                // EXPECT_FALSE does not leave the function, so an empty queue still needs an
                // answer; calling front() on it would be undefined.
                const std::size_t p = picks.empty() ? 0 : picks.front();
                if (!picks.empty()) picks.pop_front();
                EXPECT_LT(p, size);
                return p;
            },
            [this](const path& p) { applied.push_back(platform::path_text_form(p)); },
            [this] {
                ++current_calls;
                return shown;
            },
            [this](std::uint64_t seconds, platform::WakeSignal&) { waits.push_back(seconds); },
        };
    }
};

// Fields not set here, such as the interval, keep the values of the default record.
AppConfig list_config(std::vector<path> list, bool random = false) {
    AppConfig c = default_app_config();
    c.fileTargets = std::move(list);
    c.random = random;
    // Active from 09:00 to 17:00, so the clock alone switches it.
    c.startDt = "09:00";
    c.endDt = "17:00";
    return c;
}

// Clears the applied paths first, so the result holds those of this batch alone; current_calls
// keeps adding up. The state carries over from one call to the next, which lets a test change the
// clock or the list in between. A cycle may apply nothing, so the result can be shorter than n.
std::vector<std::string> run_cycles(AppState& state, World& world, int n) {
    const auto hooks = world.hooks();
    world.applied.clear();
    for (int k = 0; k < n; ++k) run_rotation_cycle(state, hooks);
    return world.applied;
}

using Strings = std::vector<std::string>;

TEST(RotationCycleTest, ListOrderFromStartCyclesThroughTheList) {
    World world;
    AppState state(path("/start.png"), list_config({"A", "B", "C"}));
    EXPECT_EQ(run_cycles(state, world, 5), (Strings{"A", "B", "C", "A", "B"}));
    // The stored position is that of the entry to come: after A, B, C, A, B it is 2, the index of
    // C.
    EXPECT_EQ(*state.next_index.copy(), 2u);
    EXPECT_EQ(*state.last_applied.copy(), path("B"));
    EXPECT_TRUE(state.schedule_active.copy());
    EXPECT_EQ(world.current_calls, 0);
}

TEST(RotationCycleTest, ScheduleEndRestoresOnceAndResumesWithTheNextEntry) {
    World world;
    AppState state(path("/start.png"), list_config({"A", "B", "C"}));
    EXPECT_EQ(run_cycles(state, world, 2), (Strings{"A", "B"}));
    world.now = kEvening;
    // Three cycles outside the window give a single restore: the first one clears schedule_active,
    // and the later ones find nothing left to end. The position 2 survives the pause, which is why
    // C comes next and not A.
    EXPECT_EQ(run_cycles(state, world, 3), (Strings{"/start.png"}));
    EXPECT_FALSE(state.schedule_active.copy());
    world.now = kNoon;
    EXPECT_EQ(run_cycles(state, world, 1), (Strings{"C"}));
}

TEST(RotationCycleTest, InactiveFromTheStartSetsNothing) {
    World world;
    world.now = kEvening;
    // No wallpaper was applied, so there is none to undo: even with a startup path at hand the
    // cycles leave the desktop alone.
    AppState state(path("/start.png"), list_config({"A", "B"}));
    EXPECT_EQ(run_cycles(state, world, 3), Strings{});
    EXPECT_FALSE(state.schedule_active.copy());
    EXPECT_FALSE(state.next_index.copy().has_value());
}

TEST(RotationCycleTest, RestoreWithoutStartupCopySetsNothingButEndsTheStretch) {
    World world;
    // Without a startup path there is nothing to put back, but schedule_active must still drop to
    // false, or the stretch would count as running.
    AppState state(std::nullopt, list_config({"A"}));
    run_cycles(state, world, 1);
    world.now = kEvening;
    EXPECT_EQ(run_cycles(state, world, 1), Strings{});
    EXPECT_FALSE(state.schedule_active.copy());
}

TEST(RotationCycleTest, EmptyStartupPathIsPutBackAsAnEmptyPath) {
    World world;
    // An empty path is a value, unlike the nullopt of the test above: it is applied and shows up
    // as "".
    AppState state(path(), list_config({"A"}));
    run_cycles(state, world, 1);
    world.now = kEvening;
    EXPECT_EQ(run_cycles(state, world, 1), Strings{""});
}

TEST(RotationCycleTest, ResumeAfterRandomOrder) {
    struct Row {
        const char* name;
        std::vector<path> list;
        std::optional<path> last;
        std::optional<path> shown;
        std::string want;
        int current_calls;
    };
    // With the marker set and no stored position, the cycle looks for the place to go on from. The
    // last applied path comes first; the wallpaper on screen is asked for when there is none, as
    // the 0 and 1 in the last column show. The entry after the first match is used, wrapping at
    // the end, and without a match the list starts over. In A, B, C, B the first B is at 1, so C
    // follows; the second B would have wrapped to A.
    const Row rows[] = {
        {"after last applied B", {"A", "B", "C"}, path("B"), std::nullopt, "C", 0},
        {"after last applied C wraps", {"A", "B", "C"}, path("C"), std::nullopt, "A", 0},
        {"first of a repeated entry", {"A", "B", "C", "B"}, path("B"), std::nullopt, "C", 0},
        {"last applied not in the list", {"A", "B", "C"}, path("Z"), std::nullopt, "A", 0},
        {"after the wallpaper now shown", {"/p/A", "/p/B", "/p/C"}, std::nullopt, path("/p//B/"), "/p/C", 1},
        {"shown wallpaper not in the list", {"/p/A", "/p/B"}, std::nullopt, path("/q/B"), "/p/A", 1},
        {"shown wallpaper unreadable", {"A", "B", "C"}, std::nullopt, std::nullopt, "A", 1},
#ifdef _WIN32
        // The wallpaper Windows reports, spelled otherwise than the entry.
        {"shown with forward slashes", {"C:\\p\\A", "C:\\p\\B", "C:\\p\\C"}, std::nullopt, path("C:/p/B"),
         "C:\\p\\C", 1},
        {"shown with a doubled separator and a lower-case drive", {"C:\\p\\A", "C:\\p\\B", "C:\\p\\C"},
         std::nullopt, path("c:\\p\\\\B"), "C:\\p\\C", 1},
        {"a name differing in case is another file", {"C:\\p\\A", "C:\\p\\B"}, std::nullopt, path("C:\\p\\b"),
         "C:\\p\\A", 1},
#endif
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        World world;
        // The reported path need not be spelled like the entry: "/p//B/" still matches "/p/B" at
        // index 1 and leads to "/p/C".
        world.shown = row.shown;
        AppState state(path("/start.png"), list_config(row.list));
        *state.random_marker.lock() = true;
        *state.last_applied.lock() = row.last;
        EXPECT_EQ(run_cycles(state, world, 1), Strings{row.want});
        EXPECT_EQ(world.current_calls, row.current_calls);
        // Resuming uses up the marker, so the cycles that follow go by the stored position.
        EXPECT_FALSE(state.random_marker.copy());
    }
}

TEST(RotationCycleTest, MarkerWithAStoredPositionDoesNotResume) {
    World world;
    // A resume would find B on screen and apply C. Getting A without a single read of the
    // wallpaper shows that the stored position 0 takes precedence over the marker.
    world.shown = path("B");
    AppState state(path("/start.png"), list_config({"A", "B", "C"}));
    *state.random_marker.lock() = true;
    *state.next_index.lock() = 0;
    EXPECT_EQ(run_cycles(state, world, 1), Strings{"A"});
    EXPECT_EQ(world.current_calls, 0);
}

TEST(RotationCycleTest, StoredPositionWrapsWhenTheListShrinks) {
    World world;
    AppState state(path("/start.png"), list_config({"A", "B"}));
    *state.next_index.lock() = 4;
    // Position 4 does not exist in a list of two. The cycle uses index 0, which is 4 modulo 2, and
    // stores 1 for the next one.
    EXPECT_EQ(run_cycles(state, world, 1), Strings{"A"});
    EXPECT_EQ(*state.next_index.copy(), 1u);
}

TEST(RotationCycleTest, LastEntryRemovedRestoresOnceAndForgetsThePosition) {
    World world;
    AppState state(path("/start.png"), list_config({"A", "B"}));
    run_cycles(state, world, 1);
    // An empty list ends the stretch like the end of the schedule, with one restore for two
    // cycles, but it also drops the position and the last applied path.
    state.current_config.lock()->fileTargets.clear();
    EXPECT_EQ(run_cycles(state, world, 2), Strings{"/start.png"});
    EXPECT_FALSE(state.next_index.copy().has_value());
    EXPECT_FALSE(state.last_applied.copy().has_value());
    EXPECT_FALSE(state.schedule_active.copy());

    // Added again: list order starts at position 0 ...
    state.current_config.lock()->fileTargets = {"A", "B"};
    EXPECT_EQ(run_cycles(state, world, 1), Strings{"A"});

    // ... or, coming from random order, after the wallpaper now shown.
    state.current_config.lock()->fileTargets.clear();
    // The empty list has to be seen by a cycle: that is what drops the position left behind by A.
    // A position still stored would keep the marker from causing a resume.
    run_cycles(state, world, 1);
    *state.random_marker.lock() = true;
    world.shown = path("A");
    state.current_config.lock()->fileTargets = {"A", "B"};
    // The last applied path is forgotten as well, so the cycle turns to the wallpaper on screen,
    // finds A at 0 and goes on with B.
    EXPECT_EQ(run_cycles(state, world, 1), Strings{"B"});
}

TEST(RotationCycleTest, EmptyListLeavesTheMarkerAlone) {
    World world;
    // The marker is not set by hand: a state built from a record with random on starts with it
    // set. A cycle without entries must not clear it.
    AppState state(path("/start.png"), list_config({}, true));
    run_cycles(state, world, 1);
    EXPECT_TRUE(state.random_marker.copy());
    EXPECT_FALSE(state.schedule_active.copy());
}

TEST(RotationCycleTest, RandomOrder) {
    World world;
    world.picks = {0, 0, 0};
    AppState state(path("/start.png"), list_config({"only"}, true));
    EXPECT_EQ(run_cycles(state, world, 3), (Strings{"only", "only", "only"}));

    // The same entry may come twice in a row: picks 1, 1, 0 from A and B give B, B, A. Random
    // cycles record the last applied path but no position and leave the marker set, which is what
    // a later change to list order resumes from.
    world.picks = {1, 1, 0};
    state.current_config.lock()->fileTargets = {"A", "B"};
    EXPECT_EQ(run_cycles(state, world, 3), (Strings{"B", "B", "A"}));
    EXPECT_EQ(*state.last_applied.copy(), path("A"));
    EXPECT_FALSE(state.next_index.copy().has_value());
    EXPECT_TRUE(state.random_marker.copy());
}

// Random cycles store no position, and the save clears the marker, so there is nothing to resume
// from and list order begins at index 0.
TEST(RotationCycleTest, SwitchFromRandomToListOrderStartsAtTheFirstEntry) {
    World world;
    world.picks = {2};
    AppState state(path("/start.png"), list_config({"A", "B", "C"}, true));
    EXPECT_EQ(run_cycles(state, world, 1), Strings{"C"});
    // What a save with random off does: new record, marker cleared.
    state.current_config.lock()->random = false;
    *state.random_marker.lock() = false;
    EXPECT_EQ(run_cycles(state, world, 2), (Strings{"A", "B"}));
}

TEST(RotationCycleTest, UniformPickIsUsedOverTheWholeList) {
    auto hooks = real_rotation_hooks();
    std::vector<int> seen(4, 0);
    // Each of the four indexes is expected about 1000 times with a standard deviation near 27, so
    // a fair pick practically never falls to 800. The call to at() throws if a pick lies outside
    // the list.
    for (int k = 0; k < 4000; ++k) ++seen.at(hooks.pick(4));
    for (int count : seen) EXPECT_GT(count, 800);
}

TEST(RotationCycleTest, WaitLength) {
    struct Row {
        std::uint64_t interval, wait;
    };
    // An interval of 0 turns into 60 seconds; the others pass through unchanged, up to the largest
    // value.
    const Row rows[] = {{0, 60}, {1, 1}, {60, 60}, {UINT64_MAX, UINT64_MAX}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.interval);
        World world;
        AppConfig c = list_config({"A"});
        c.interval = row.interval;
        AppState state(std::nullopt, c);
        EXPECT_EQ(run_rotation_cycle(state, world.hooks()), row.wait);
    }
}

// ---------------------------------------------------------- the wait --

TEST(RotationWaitTest, PendingWakeUpsCoalesceIntoOne) {
    platform::WakeSignal signal;
    signal.fire();
    signal.fire();
    signal.fire();
    // Three calls to fire() leave one pending wake-up. The first wait uses it and returns long
    // before its 10 seconds; the second finds none and runs into its timer.
    EXPECT_EQ(platform::wait_for_wake_or_timeout(signal, 10s), platform::WaitEnd::wake);
    EXPECT_EQ(platform::wait_for_wake_or_timeout(signal, 20ms), platform::WaitEnd::timer);
}

TEST(RotationWaitTest, TimerEndsTheWaitAfterItsLength) {
    platform::WakeSignal signal;
    // The start is read before the wait begins, so the measured time cannot come out shorter than
    // the wait itself. There is no upper bound, since a busy machine may wake the thread late.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(platform::wait_for_wake_or_timeout(signal, 50ms), platform::WaitEnd::timer);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
}

// With both the timer and a wake-up ready either may end the wait; a
// wake-up that did not end it must still be pending afterwards.
TEST(RotationWaitTest, AWakeUpThatDidNotEndTheWaitStaysPending) {
    platform::WakeSignal signal;
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        signal.fire();
        // With a zero timeout the timer is ready at once, and so is the wake-up, so either result
        // is allowed in each round.
        const platform::WaitEnd end = platform::wait_for_wake_or_timeout(signal, 0ns);
        // consume() tells whether a wake-up was pending and takes it away. It must find one
        // exactly when the timer ended the wait; the second call must find none, so the next round
        // starts empty.
        EXPECT_EQ(signal.consume(), end == platform::WaitEnd::timer);
        EXPECT_FALSE(signal.consume());
    }
}

TEST(RotationWaitTest, WakeFromAnotherThreadEndsTheLongestWait) {
    platform::WakeSignal signal;
    // The delay makes it likely that the wait has begun before the signal comes. If it has not,
    // the wake-up stays pending and ends the wait all the same.
    std::thread firer([&] {
        std::this_thread::sleep_for(30ms);
        signal.fire();
    });
    // The largest interval must neither fail nor end on its own.
    wait_interval_or_config_change(UINT64_MAX, signal);
    firer.join();
    EXPECT_FALSE(signal.consume());
}

// ----------------------------------------------------- the whole loop --

// Runs the real loop (real signal and wait) on a thread; every cycle
// announces itself and may be held inside its wallpaper call.
class RotationLoopTest : public ::testing::Test {
protected:
    // Creates the state before the thread that reads it. With the clock fixed at noon the schedule
    // stays active, and without a startup path no restore can mix into the recorded paths. Call
    // hold() first to catch the very first cycle.
    void start(AppConfig config) {
        state_ = std::make_unique<AppState>(std::nullopt, std::move(config));
        auto hooks = real_rotation_hooks();
        hooks.now = [] { return kNoon; };
        hooks.current = [] { return std::optional<path>(); };
        hooks.apply = [this](const path& p) {
            // The path is recorded before the wait, so a test can see a cycle that is still held.
            // Waiting on the condition variable gives up the mutex, which release() needs to end
            // the hold.
            std::unique_lock lock(mutex_);
            applied_.push_back(platform::path_text_form(p));
            changed_.notify_all();
            changed_.wait(lock, [this] { return !hold_; });
        };
        thread_ = std::thread([this, hooks] {
            // This loop has no control; a lookup that returns null is what ends it.
            wallpaper_rotation_loop([this]() -> AppState* { return stop_ ? nullptr : state_.get(); }, hooks);
        });
    }

    // The order matters: stop_ makes the next lookup return null, release() frees a held wallpaper
    // call, and the signal ends a wait that may last an hour. The join must come before the
    // members go away, since the thread uses them and destroying a joinable std::thread terminates
    // the program.
    void TearDown() override {
        if (!thread_.joinable()) return;
        stop_ = true;
        release();
        state_->config_changed.fire();
        thread_.join();
    }

    // Returns false if n cycles have not been seen within 5 seconds. More than n also counts, so a
    // test that needs an exact number checks cycles() too.
    bool wait_for_cycles(std::size_t n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 5s, [&] { return applied_.size() >= n; });
    }
    std::size_t cycles() {
        std::lock_guard lock(mutex_);
        return applied_.size();
    }
    void hold() {
        std::lock_guard lock(mutex_);
        hold_ = true;
    }
    void release() {
        std::lock_guard lock(mutex_);
        hold_ = false;
        changed_.notify_all();
    }

    std::unique_ptr<AppState> state_;
    std::thread thread_;
    // Read by the loop thread without the mutex, hence atomic.
    std::atomic<bool> stop_{false};
    // Guards applied_ and hold_. Changes to either are announced through changed_, so waiters
    // check their own condition again.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> applied_;
    bool hold_ = false;
};

TEST_F(RotationLoopTest, TwoSavesDuringACycleGiveExactlyOneMoreCycle) {
    AppConfig c = list_config({"A", "B", "C"});
    // An hour between cycles: within the test a further cycle can come from the signal alone.
    c.interval = 3600;
    hold();
    start(c);
    ASSERT_TRUE(wait_for_cycles(1));
    // Both calls arrive while the first cycle is held in its wallpaper call, so they merge into
    // one pending wake-up.
    state_->config_changed.fire();
    state_->config_changed.fire();
    release();
    ASSERT_TRUE(wait_for_cycles(2));
    // Leaves time for a third cycle to show up if the second wake-up had been kept separately.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(cycles(), 2u);
}

TEST_F(RotationLoopTest, ChangeWithoutSignalDoesNotShortenTheWait) {
    AppConfig c = list_config({"A", "B"});
    c.interval = 3600;
    start(c);
    ASSERT_TRUE(wait_for_cycles(1));
    // A resize replaces the record without firing the signal.
    state_->current_config.lock()->fileTargets = {"X"};
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(cycles(), 1u);
    // The next signal starts a cycle that sees the new record.
    state_->config_changed.fire();
    ASSERT_TRUE(wait_for_cycles(2));
    // Needed because the loop thread may still be running. The lock ends with the test body,
    // before TearDown() takes the same mutex in release().
    std::lock_guard lock(mutex_);
    EXPECT_EQ(applied_.back(), "X");
}

TEST(RotationLoopEndTest, MissingStateEndsTheTaskWithALine) {
    testing::internal::CaptureStderr();
    // Runs on the test's own thread, so reaching the next line already shows that the loop
    // returned. The whole line, with its line break, is expected on stderr.
    wallpaper_rotation_loop([] { return static_cast<AppState*>(nullptr); });
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "rotation stopped: shared state is not registered\n");
}

// ---------------------------------------------- stopping the loop --

TEST(RotationControlTest, WallpaperCallsRunUntilStopped) {
    RotationControl control;
    int calls = 0;
    EXPECT_TRUE(control.run_wallpaper_call([&] { ++calls; }));
    EXPECT_FALSE(control.stopped());
    // Nothing runs: the stop need not wait.
    EXPECT_TRUE(control.stop_and_wait(0ms));
    EXPECT_TRUE(control.stopped());
    // After the stop the callable is not run and the result is false, so calls stays at 1; a new
    // cycle is refused in the same way.
    EXPECT_FALSE(control.run_wallpaper_call([&] { ++calls; }));
    EXPECT_FALSE(control.begin_cycle());
    EXPECT_EQ(calls, 1);
    // A second stop (quit after an exit request) changes nothing.
    EXPECT_TRUE(control.stop_and_wait(0ms));
}

TEST(RotationControlTest, StopWaitsForTheRunningCycleOnly) {
    RotationControl control;
    // Opens a cycle that nobody ends yet, so the first stop runs out of time and reports false.
    // Once end_cycle() has been called, a repeated stop succeeds with no time to wait at all.
    ASSERT_TRUE(control.begin_cycle());
    EXPECT_FALSE(control.stop_and_wait(20ms));
    control.end_cycle();
    EXPECT_TRUE(control.stop_and_wait(0ms));
}

// Runs the loop under a control on a thread of the test's own; every
// wallpaper call is logged and may be held until the test lets it go.
class StoppableLoopTest : public ::testing::Test {
protected:
    // Unlike the fixture above, this one logs each wallpaper call twice, on entry and on leaving,
    // so a held call can be told from a finished one. The state has a startup path, so a restore
    // made by the loop would appear in the log.
    void start(AppConfig config) {
        state_ = std::make_unique<AppState>(path("/start.png"), std::move(config));
        auto hooks = real_rotation_hooks();
        hooks.now = [this] {
            // Parks the cycle at its clock read, before any wallpaper call, until the stop has
            // begun.
            if (hold_now_) {
                note("now");
                wait_until_stopped();
            }
            return kNoon;
        };
        hooks.current = [] { return std::optional<path>(); };
        hooks.apply = [this](const path& p) {
            // The mutex is free while the call is held, so other threads can add entries between
            // "apply" and "applied".
            std::unique_lock lock(mutex_);
            log_.push_back("apply " + platform::path_text_form(p));
            changed_.notify_all();
            changed_.wait(lock, [this] { return !hold_apply_; });
            log_.push_back("applied " + platform::path_text_form(p));
        };
        thread_ = std::thread([this, hooks] {
            wallpaper_rotation_loop(
                [this]() -> AppState* {
                    // Counts how often the loop asks for the state, which shows whether it went on
                    // after a stop.
                    ++lookups_;
                    return state_.get();
                },
                control_, hooks);
            loop_ended_ = true;
        });
    }

    void TearDown() override {
        if (!thread_.joinable()) return;
        // With no time to wait this merely marks the control as stopped; a held cycle could not
        // end before the release() below anyway. The signal then wakes the loop, which finds the
        // stop.
        control_.stop_and_wait(0ms);
        release();
        state_->config_changed.fire();
        thread_.join();
    }

    // The stop comes from the main thread; a test's helper thread sees it
    // only through the control.
    void wait_until_stopped() {
        // The limit keeps a test whose stop never comes from hanging.
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!control_.stopped() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    }
    bool wait_for_log(std::size_t n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 5s, [&] { return log_.size() >= n; });
    }
    void note(std::string entry) {
        std::lock_guard lock(mutex_);
        log_.push_back(std::move(entry));
        changed_.notify_all();
    }
    // Returns a copy made under the lock, so it can be compared while the loop thread is still
    // running.
    std::vector<std::string> log() {
        std::lock_guard lock(mutex_);
        return log_;
    }
    void hold_apply() {
        std::lock_guard lock(mutex_);
        hold_apply_ = true;
    }
    void release() {
        std::lock_guard lock(mutex_);
        hold_apply_ = false;
        changed_.notify_all();
    }
    // Wakes the loop from its wait and waits for it to return.
    void expect_loop_ends() {
        // Expects the control to be stopped already. Otherwise the signal would just start another
        // cycle and the join would block.
        state_->config_changed.fire();
        thread_.join();
        EXPECT_TRUE(loop_ended_);
    }

    RotationControl control_;
    std::unique_ptr<AppState> state_;
    std::thread thread_;
    std::atomic<int> lookups_{0};
    std::atomic<bool> loop_ended_{false};
    std::atomic<bool> hold_now_{false};
    // Guards log_ and hold_apply_; the atomics above are used without it.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> log_;
    bool hold_apply_ = false;
};

TEST_F(StoppableLoopTest, StoppedBeforeTheStartRunsNoCycle) {
    control_.stop_and_wait(0ms);
    start(list_config({"A"}));
    thread_.join();
    EXPECT_TRUE(loop_ended_);
    // No lookup at all: the stop is noticed before the loop asks for the state. The join needs no
    // signal, since the loop never reaches its wait.
    EXPECT_EQ(lookups_, 0);
    EXPECT_EQ(log(), Strings{});
}

TEST_F(StoppableLoopTest, StopDuringTheWaitEndsTheLoopAtTheNextBoundary) {
    AppConfig c = list_config({"A", "B"});
    c.interval = 3600;
    start(c);
    // Two entries mean that the call for A has finished and the loop is on its way into the
    // hour-long wait.
    ASSERT_TRUE(wait_for_log(2));
    EXPECT_TRUE(control_.stop_and_wait(2s));
    expect_loop_ends();
    EXPECT_EQ(log(), (Strings{"apply A", "applied A"}));
    // The wake-up does not lead to a second lookup: the loop leaves before it touches the state
    // again.
    EXPECT_EQ(lookups_, 1);
}

TEST_F(StoppableLoopTest, StopWaitsForAWallpaperCallInProgress) {
    AppConfig c = list_config({"A", "B"});
    c.interval = 3600;
    hold_apply();
    start(c);
    ASSERT_TRUE(wait_for_log(1));
    // Lets the held call go only once the stop has begun, so a stop that did
    // not wait would return before "applied A".
    std::thread releaser([this] {
        wait_until_stopped();
        release();
    });
    EXPECT_TRUE(control_.stop_and_wait(5s));
    // Written to the same log as the wallpaper calls, so one comparison shows the order of all
    // three events.
    note("stop returned");
    releaser.join();
    // What the caller does next (the restore) comes after the last change.
    EXPECT_EQ(log(), (Strings{"apply A", "applied A", "stop returned"}));
    expect_loop_ends();
    // Still three entries after the loop has ended, so B was not applied on the way out.
    EXPECT_EQ(log().size(), 3u);
}

TEST_F(StoppableLoopTest, StopInsideACycleBeforeItsWallpaperCallSkipsTheCall) {
    // Set before the thread starts, so that the first cycle is the one caught.
    hold_now_ = true;
    start(list_config({"A", "B"}));
    // The cycle sits in its clock read until the stop has begun; its
    // wallpaper call then finds the control stopped.
    ASSERT_TRUE(wait_for_log(1));
    EXPECT_TRUE(control_.stop_and_wait(5s));
    expect_loop_ends();
    EXPECT_EQ(log(), Strings{"now"});
    // The cycle still ran to its end.
    EXPECT_TRUE(state_->schedule_active.copy());
}

TEST_F(StoppableLoopTest, StopGivesUpAfterItsTimeLimitAndTheCycleThenChangesNothingMore) {
    AppConfig c = list_config({"A", "B"});
    c.interval = 3600;
    hold_apply();
    start(c);
    ASSERT_TRUE(wait_for_log(1));
    // The call is still held after 30 ms, so the stop reports false but stays in force. Once
    // released, the call for A finishes and the loop ends without applying B.
    EXPECT_FALSE(control_.stop_and_wait(30ms));
    release();
    expect_loop_ends();
    EXPECT_EQ(log(), (Strings{"apply A", "applied A"}));
}

TEST_F(StoppableLoopTest, MissingStateStillEndsTheTaskWithALine) {
    testing::internal::CaptureStderr();
    // Same line as without a control. The stop below returns true at once, which it could not if
    // the cycle had been left open.
    wallpaper_rotation_loop([] { return static_cast<AppState*>(nullptr); }, control_);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "rotation stopped: shared state is not registered\n");
    // The cycle that found nothing counts as ended.
    EXPECT_TRUE(control_.stop_and_wait(0ms));
}

}  // namespace
}  // namespace kelvane
