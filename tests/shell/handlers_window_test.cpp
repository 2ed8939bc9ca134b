/*
 * Sends window events to handle_window_event() on a FakeShell whose clock the tests move by hand.
 * A resize is not stored at once but when the window has been still for kResizeSettle, so a test
 * sends the event, calls advance() and only then looks at config.json and the AppState. The new
 * record is built from the file and not from memory, and a file that cannot be used leaves both
 * unchanged. A quit before that moment stores the size through store_pending_window_size(), run by
 * the fake ahead of the exit. A close request hides the window and cancels the close.
 */
#include "app/shell/window_events.hpp"

#include "app/shell/tray_events.hpp"
#include "tests/core/command_test_support.hpp"
#include "tests/shell/fake_shell.hpp"

#include <gtest/gtest.h>

namespace kelvane::shell {
namespace {

using namespace testing_support;
using Strings = std::vector<std::string>;
namespace fs = std::filesystem;

// What config.json holds before a resize: every field set, so a change to
// any other than the three window keys shows.
AppConfig record_before_resize() {
    AppConfig c = default_app_config();
    c.interval = 30;
    c.endDt = "18:00";
    c.monthly = std::vector<std::uint32_t>{1, 15};
    c.fileTargets = {"/pics/a.png", "/pics/b.png"};
    c.random = false;
    c.windowWidth = 640;
    c.windowHeight = 480;
    c.windowMinimized = false;
    return c;
}

// Takes the record by value, so the caller's copy stays as it was and the result can go straight
// into a row.
AppConfig with_window(AppConfig c, std::uint32_t width, std::uint32_t height, bool minimized) {
    c.windowWidth = width;
    c.windowHeight = height;
    c.windowMinimized = minimized;
    return c;
}

// Leaves the callback that cancels a close empty. That is enough even for the close request in the
// death test, where hiding fails before the callback's turn comes.
WindowEvent event_of(WindowEventKind kind) { return {kind, {}}; }

TEST(WindowResizeTest, StoresTheInnerSizeInTheFileAndInMemory) {
    FileError refused = os_error(EACCES);
    struct Row {
        const char* name;
        std::optional<std::string> file;  // config.json before; nothing: missing
        bool file_is_folder = false;
        std::set<std::string> failing;     // window queries that fail
        std::function<void(FileLayer&)> alter_layer;
        // What the file and memory hold afterwards; nothing: left as before.
        std::optional<AppConfig> want;
        // When false, want describes memory only, and the file must still hold its old bytes.
        bool file_written = true;
    };
    const std::string stored = pretty(record_before_resize());
    // The outcomes fall into groups. A file, path or inner size that cannot be obtained leaves
    // file and memory untouched. A failed minimised query counts as false and the size is still
    // stored. A failed write changes memory but not the file. A missing file is no failure: it is
    // created from the default record plus the window keys.
    const Row rows[] = {
        {"valid file: only the three keys change", stored, false, {}, {},
         with_window(record_before_resize(), 1500, 900, false)},
        {"keys the reader skips are dropped, absent keys written with defaults",
         std::string("{\"random\": false, \"theme\": \"dark\"}"), false, {}, {},
         [] {
             // The file names only random among the known keys, so every other field comes from
             // the defaults, and the unknown theme is not written back.
             AppConfig c = default_app_config();
             c.random = false;
             return with_window(c, 1500, 900, false);
         }()},
        {"missing file: the default record and the window keys", std::nullopt, false, {}, {},
         with_window(default_app_config(), 1500, 900, false)},
        {"minimised query fails: counts as not minimised", stored, false, {"is_minimized"}, {},
         with_window(record_before_resize(), 1500, 900, false)},
        {"unparsable file", std::string("{\"interval\": "), false, {}, {}, std::nullopt},
        {"a key given twice", std::string("{\"random\": true, \"random\": true}"), false, {}, {}, std::nullopt},
        {"not UTF-8", std::string("{\"startDt\": \"\xff\"}"), false, {}, {}, std::nullopt},
        {"a folder named config.json", std::nullopt, true, {}, {}, std::nullopt},
        {"the file cannot be examined", stored, false, {},
         [refused](FileLayer& l) {
             l.examine_path = [refused](const fs::path&) -> Expected<FileInfo, FileError> {
                 return unexpected(refused);
             };
         },
         std::nullopt},
        {"the file cannot be read", stored, false, {},
         [refused](FileLayer& l) {
             l.read_whole_file = [refused](const fs::path&) -> Expected<std::string, FileError> {
                 return unexpected(refused);
             };
         },
         std::nullopt},
        {"no executable path", stored, false, {},
         [](FileLayer& l) {
             l.executable_path = []() -> Expected<fs::path, std::string> {
                 return unexpected(std::string("No such file or directory (os error 2)"));
             };
         },
         std::nullopt},
        {"an executable path without a folder", stored, false, {},
         [](FileLayer& l) { l.executable_path = []() -> Expected<fs::path, std::string> { return fs::path("kelvane"); }; },
         std::nullopt},
        {"inner size query fails", stored, false, {"inner_size"}, {}, std::nullopt},
        {"the write fails: memory follows all the same", stored, false, {},
         [refused](FileLayer& l) {
             l.write_all = [refused](FileHandle, std::string_view) -> Expected<void, FileError> {
                 return unexpected(refused);
             };
         },
         with_window(record_before_resize(), 1500, 900, false), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FakeShell fake;
        // The file layer is altered before activate(), so that the altered functions are the ones
        // in force when the handler runs.
        if (row.alter_layer) row.alter_layer(fake.files);
        fake.activate();
        if (row.file) write_bytes(fake.config_path(), *row.file);
        if (row.file_is_folder) fs::create_directory(fake.config_path());
        // Memory gets a record of its own, while want is built from what the file held. A
        // successful resize must therefore replace the whole record in memory, not just patch its
        // three window fields.
        fake.register_state(fs::path("/start.png"), memory_record());
        fake.win.inner = {1500, 900};
        fake.win.failing = row.failing;
        Window window = fake.window();
        AppHandle app = fake.app();

        ::testing::internal::CaptureStderr();
        handle_window_event(event_of(WindowEventKind::resized), window, app);
        // Moves the clock by the full waiting time, so the timer set by the resize comes due and
        // the size is stored.
        fake.advance(kResizeSettle);
        // None of the failures in the rows is reported, not even a refused write: a resize stays
        // silent.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

        AppState& state = *fake.state();
        if (row.want) {
            EXPECT_EQ(state.current_config.copy(), *row.want);
            if (row.file_written) {
                EXPECT_EQ(read_bytes(fake.config_path()), pretty(*row.want));
            } else {
                // The failed write must not have damaged the existing file: its old bytes are all
                // still there.
                EXPECT_EQ(read_bytes(fake.config_path()), *row.file);
            }
        } else {
            // If the file could not be used, memory must not run ahead of it, so it keeps the
            // record it was registered with.
            EXPECT_EQ(state.current_config.copy(), memory_record());
            if (row.file) {
                EXPECT_EQ(read_bytes(fake.config_path()), *row.file);
            }
            if (row.file_is_folder) {
                EXPECT_TRUE(fs::is_directory(fake.config_path()));
            }
            if (!row.file && !row.file_is_folder) {
                EXPECT_FALSE(fs::exists(fake.config_path()));
            }
        }
        // A resize never wakes the rotation, and never touches its marker.
        EXPECT_FALSE(state.config_changed.consume());
        EXPECT_TRUE(state.random_marker.copy());
        // The folder holds nothing but config.json (no temporary file left).
        if (fs::exists(fake.config_path())) {
            EXPECT_EQ(fake.dir.names(), Strings{"config.json"});
        }
    }
}

TEST(WindowResizeTest, MinimisedWindowStoresWhatItReportsAndTheSameSizeIsRewritten) {
    FakeShell fake;
    fake.activate();
    write_bytes(fake.config_path(), pretty(record_before_resize()));
    fake.register_state(fs::path("/start.png"), memory_record());
    fake.win.minimized = true;
    // 0 by 0 is stored just as the window reports it. The next start copes with it, since setup
    // raises a restored size to at least 400x300.
    fake.win.inner = {0, 0};
    Window window = fake.window();
    AppHandle app = fake.app();
    handle_window_event(event_of(WindowEventKind::resized), window, app);
    fake.advance(kResizeSettle);
    EXPECT_EQ(read_bytes(fake.config_path()), pretty(with_window(record_before_resize(), 0, 0, true)));

    // The same size again: the file is written anyway.
    fake.log.clear();
    handle_window_event(event_of(WindowEventKind::resized), window, app);
    fake.advance(kResizeSettle);
    EXPECT_EQ(fake.log.entries_starting("file write"), Strings{"file write config.json"});
    EXPECT_EQ(fake.state()->current_config.copy(), with_window(record_before_resize(), 0, 0, true));
    // The window itself was only asked.
    EXPECT_EQ(fake.log.entries_starting("i"), (Strings{"inner_size", "is_minimized"}));
}

// A drag raises many resizes: the size is stored once the window has been
// still for a moment, and it is the last one.
TEST(WindowResizeTest, ABurstOfResizesIsStoredOnceWithTheLastSize) {
    FakeShell fake;
    fake.activate();
    write_bytes(fake.config_path(), pretty(record_before_resize()));
    fake.register_state(fs::path("/start.png"), memory_record());
    Window window = fake.window();
    AppHandle app = fake.app();
    const auto step = std::chrono::milliseconds(100);
    // If a step were as long as the waiting time, each resize in the loop would be stored on its
    // own and there would be no burst to test.
    static_assert(std::chrono::milliseconds(100) < kResizeSettle);

    for (std::uint32_t k = 0; k < 5; ++k) {
        // Each round has its own size, from 1000x700 up to 1040x740 at k = 4, so the stored
        // numbers tell which resize was taken.
        fake.win.inner = {1000 + 10 * k, 700 + 10 * k};
        handle_window_event(event_of(WindowEventKind::resized), window, app);
        fake.advance(step);
    }
    // Still, but not long enough after the last resize yet.
    fake.advance(kResizeSettle - step - std::chrono::milliseconds(1));
    EXPECT_EQ(fake.log.entries_starting("file "), Strings{});
    EXPECT_EQ(read_bytes(fake.config_path()), pretty(record_before_resize()));
    EXPECT_EQ(fake.state()->current_config.copy(), memory_record());

    fake.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(fake.log.entries_starting("file write"), Strings{"file write config.json"});
    EXPECT_EQ(read_bytes(fake.config_path()), pretty(with_window(record_before_resize(), 1040, 740, false)));
    EXPECT_EQ(fake.state()->current_config.copy(), with_window(record_before_resize(), 1040, 740, false));
    // Each resize asks for its own timer. The resizes come at 0, 100, 200, 300 and 400 ms, so the
    // timers are due at 250, 350, 450, 550 and 650 ms. Only the last may store, because at each of
    // the others the latest resize is less than 250 ms old.
    EXPECT_EQ(fake.log.entries_starting("run_later"), Strings(5, "run_later 250 ms"));
    EXPECT_EQ(fake.pending_timers(), 0u);

    // Still for good: nothing more. A later resize is a burst of its own.
    fake.log.clear();
    // Far more than the waiting time, to show that a stored size is not written again without a
    // new event.
    fake.advance(std::chrono::seconds(5));
    EXPECT_EQ(fake.log.entries_starting("file "), Strings{});
    fake.win.inner = {800, 600};
    handle_window_event(event_of(WindowEventKind::resized), window, app);
    fake.advance(kResizeSettle);
    EXPECT_EQ(fake.log.entries_starting("file write"), Strings{"file write config.json"});
    EXPECT_EQ(read_bytes(fake.config_path()), pretty(with_window(record_before_resize(), 800, 600, false)));
    EXPECT_FALSE(fake.state()->config_changed.consume());
}

// A size not stored yet is stored by the shell's last step before the exit,
// which the program registers: the tray's quit ends the process before the
// resize's moment has passed.
TEST(WindowResizeTest, TheLastSizeIsStoredBeforeTheProgramEnds) {
    struct Row {
        const char* name;
        bool resize;
        std::chrono::milliseconds still;  // between the resize and the quit
        Strings writes_before_exit;       // file writes up to the exit, in order
    };
    // Whichever comes first, the timer or the quit, stores the size, and the other finds nothing
    // left, so one write is expected in every row with a resize. At kResizeSettle - 1 ms the quit
    // does it, at kResizeSettle the timer already has.
    const Row rows[] = {
        {"resize then quit at once", true, std::chrono::milliseconds(0),
         {"file write config.json", "exit 0"}},
        {"resize then quit just before its moment", true, kResizeSettle - std::chrono::milliseconds(1),
         {"file write config.json", "exit 0"}},
        {"stored by its own moment first: not written again", true, kResizeSettle,
         {"file write config.json", "exit 0"}},
        {"no resize: nothing to store", false, std::chrono::milliseconds(0), {"exit 0"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeShell fake;
        fake.activate();
        write_bytes(fake.config_path(), pretty(record_before_resize()));
        fake.register_state(std::nullopt, memory_record());
        // Set by hand, because handling the quit does not store the size by itself. Without this
        // hook the two early quits would log only "exit 0" and lose the size.
        fake.before_exit = store_pending_window_size;
        Window window = fake.window();
        AppHandle app = fake.app();
        // Set even in the row without a resize event. Only an event makes a size pending, so
        // 1200x800 must not reach the file there.
        fake.win.inner = {1200, 800};
        if (row.resize) handle_window_event(event_of(WindowEventKind::resized), window, app);
        fake.advance(row.still);

        handle_tray_event(app, TrayEvent{TrayEventKind::menu_item, "quit"});
        Strings writes;
        // Writes and the exit go into one list, so their order is compared too: a write after the
        // exit would fail the test.
        for (const auto& e : fake.log.entries()) {
            if (e.starts_with("file write") || e.starts_with("exit")) writes.push_back(e);
        }
        EXPECT_EQ(writes, row.writes_before_exit);
        const AppConfig want =
            row.resize ? with_window(record_before_resize(), 1200, 800, false) : record_before_resize();
        EXPECT_EQ(read_bytes(fake.config_path()), pretty(want));
        // Without a resize memory still holds memory_record(), which was never read from the file,
        // so want applies only to the file.
        if (row.resize) {
            EXPECT_EQ(fake.state()->current_config.copy(), want);
        }

        // The resize's own moment, should it still come, finds nothing left.
        fake.log.clear();
        // The fake lives on after its exit, so a timer left over from an early quit can still come
        // due here. It must not write a second time.
        fake.advance(kResizeSettle);
        EXPECT_EQ(fake.log.entries_starting("file "), Strings{});
    }
}

TEST(WindowEventTest, CloseRequestHidesAndCancelsTheClose) {
    FakeShell fake;
    fake.activate();
    fake.register_state(fs::path("/start.png"), memory_record());
    Window window = fake.window();
    AppHandle app = fake.app();
    // The callback writes to the same log as the window calls, which makes the order visible: the
    // window is hidden first, then the close is cancelled.
    WindowEvent close{WindowEventKind::close_requested, [&] { fake.log.add("prevent_close"); }};
    handle_window_event(close, window, app);
    EXPECT_EQ(fake.log.entries(), (Strings{"hide", "prevent_close"}));
    EXPECT_FALSE(fake.win.visible);
    // Hiding is not a resize, so it must not create a config.json.
    EXPECT_FALSE(fs::exists(fake.config_path()));
}

TEST(WindowEventTest, OtherEventsDoNothing) {
    FakeShell fake;
    fake.activate();
    fake.register_state(fs::path("/start.png"), memory_record());
    Window window = fake.window();
    AppHandle app = fake.app();
    handle_window_event(event_of(WindowEventKind::other), window, app);
    // An empty log also rules out a timer, since asking for one would leave a run_later entry.
    EXPECT_EQ(fake.log.entries(), Strings{});
    EXPECT_FALSE(fs::exists(fake.config_path()));
    EXPECT_EQ(fake.state()->current_config.copy(), memory_record());
}

TEST(WindowEventDeathTest, BrokenInvariantsEndTheProgramWithALine) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    {
        SCOPED_TRACE("hiding fails on a close request");
        FakeShell fake;
        fake.activate();
        fake.register_state(fs::path("/start.png"), memory_record());
        fake.win.failing = {"hide"};
        Window window = fake.window();
        AppHandle app = fake.app();
        EXPECT_DEATH(handle_window_event(event_of(WindowEventKind::close_requested), window, app),
                     "window event: hide failed: hide refused");
    }
    {
        SCOPED_TRACE("no pending size registered on a resize");
        FakeShell fake;
        fake.activate();
        // Registers the AppState alone. register_state() would add the pending size as well, and
        // the resize would then go through.
        fake.registry->manage(std::make_unique<AppState>(std::nullopt, memory_record()));
        Window window = fake.window();
        AppHandle app = fake.app();
        EXPECT_DEATH(handle_window_event(event_of(WindowEventKind::resized), window, app),
                     "window event: pending window size is not registered");
    }
    {
        SCOPED_TRACE("no shared state on a resize");
        FakeShell fake;
        fake.activate();
        Window window = fake.window();
        AppHandle app = fake.app();
        // With neither object registered, the line names the shared state, so that one is looked
        // up before the pending size. The clock is not moved here: the program ends while handling
        // the event itself, not later when a timer comes due.
        EXPECT_DEATH(handle_window_event(event_of(WindowEventKind::resized), window, app),
                     "window event: shared state is not registered");
    }
}

}  // namespace
}  // namespace kelvane::shell
