/*
 * Runs setup_app() against a FakeShell and checks what it leaves behind: the order of entries in
 * the fake's call log, the text on stderr, config.json on disk and the state registered with the
 * app. Each test prepares the fake first (a stored file, a window scale, a failing wallpaper
 * read), because run_setup() activates the fake and runs the whole step in one go. Afterwards the
 * file is compared byte for byte with pretty() of an AppConfig, and the registered AppState is
 * read through copy(). The last test calls restored_window_size() directly, without a shell.
 */
#include "app/shell/setup.hpp"

#include "app/shell/window_events.hpp"

#include "app/core/config_load.hpp"
#include "tests/core/command_test_support.hpp"
#include "tests/shell/fake_shell.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace kelvane::shell {
namespace {

using namespace testing_support;
using Strings = std::vector<std::string>;
namespace fs = std::filesystem;

// Either size may be left out, for the rows where setup must not resize. With random false the
// registered random_marker must come out false too, where the default record gives true.
AppConfig stored_size(std::optional<std::uint32_t> width, std::optional<std::uint32_t> height) {
    AppConfig c = default_app_config();
    c.interval = 15;
    c.random = false;
    c.windowWidth = width;
    c.windowHeight = height;
    c.windowMinimized = true;
    return c;
}

// Runs the setup step with the fake's layers and gives its diagnostics.
std::string run_setup(FakeShell& fake) {
    // Activation comes before setup_app(), which reads the wallpaper and config.json through the
    // fake.
    fake.activate();
    AppHandle app = fake.app();
    ::testing::internal::CaptureStderr();
    const auto result = setup_app(app);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(result.has_value());
    return err;
}

TEST(SetupTest, ReadsTheWallpaperBeforeConfigJsonIsTouchedThenResizesThenRegisters) {
    FakeShell fake;
    // Starts as true, so the check below also fails if the wallpaper is never read and the hook
    // never runs.
    bool file_existed_at_read = true;
    fake.wallpaper.on_get = [&] { file_existed_at_read = fs::exists(fake.config_path()); };

    EXPECT_EQ(run_setup(fake), "config.json not found. Creating default config.\n");

    EXPECT_FALSE(file_existed_at_read);
    const Strings log = fake.log.entries();
    // front() on an empty vector is undefined, so the test has to stop here if nothing was logged.
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), "wallpaper get");
    // The default file is created, and no stored size is applied.
    EXPECT_EQ(fake.log.entries_starting("file "),
              (Strings{"file examine config.json", "file write config.json"}));
    EXPECT_EQ(fake.log.entries_starting("set_inner_size"), Strings{});
    EXPECT_EQ(read_bytes(fake.config_path()), pretty(default_app_config()));

    AppState* state = fake.state();
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->current_config.copy(), default_app_config());
    EXPECT_EQ(state->startup_wallpaper.copy(), std::optional<fs::path>("/start.png"));
    EXPECT_TRUE(state->random_marker.copy());
    EXPECT_FALSE(state->schedule_active.copy());
    EXPECT_FALSE(state->next_index.copy().has_value());
    EXPECT_FALSE(state->last_applied.copy().has_value());
    EXPECT_FALSE(state->config_changed.consume());
    EXPECT_NE(fake.control(), nullptr);
    EXPECT_FALSE(fake.control()->stopped());
    // A resize ends the program when no PendingWindowSize is registered, so setup has to register
    // one, still without a size.
    const auto* pending = fake.registry->try_state<PendingWindowSize>();
    ASSERT_NE(pending, nullptr);
    EXPECT_FALSE(pending->seen.has_value());
}

TEST(SetupTest, AppliesAStoredSizeBeforeTheStateIsRegistered) {
    FakeShell fake;
    write_bytes(fake.config_path(), pretty(stored_size(1000, 700)));

    EXPECT_EQ(run_setup(fake), "");

    const Strings log = fake.log.entries();
    const auto read = std::find(log.begin(), log.end(), "file read config.json");
    const auto resize = std::find(log.begin(), log.end(), "set_inner_size 1000x700");
    // Both entries must exist before their positions are compared: a missing resize would be
    // end(), and read < end() would pass.
    ASSERT_NE(read, log.end());
    ASSERT_NE(resize, log.end());
    EXPECT_LT(read, resize);
    EXPECT_EQ(log.front(), "wallpaper get");
    EXPECT_FALSE(fake.state_registered_at_resize);
    // Nothing is written back at start-up.
    EXPECT_EQ(fake.log.entries_starting("file write"), Strings{});

    AppState* state = fake.state();
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->current_config.copy(), stored_size(1000, 700));
    EXPECT_FALSE(state->random_marker.copy());
}

TEST(SetupTest, StoredSizeIsRestoredInLogicalUnits) {
    struct Row {
        const char* name;
        std::optional<std::uint32_t> width, height;
        double scale;
        std::optional<LogicalSize> work_area;
        std::optional<std::string> applied;  // nothing: no resize at all
    };
    // The expected size is the stored one divided by the scale, capped by the work area, then
    // raised to at least 400x300. The minimum wins over the work area: 1000x700 in a 300x200 area
    // is capped to 300x200 and ends as 400x300. Each axis is handled on its own, so 3000x500 in
    // 1280x720 gives 1280x500. One missing axis means no resize at all.
    const Row rows[] = {
        {"scale 1", 1000, 700, 1.0, std::nullopt, "1000x700"},
        {"scale 2 halves the physical size", 1000, 700, 2.0, std::nullopt, "500x350"},
        {"scale 1.5", 1500, 1050, 1.5, LogicalSize{2560, 1400}, "1000x700"},
        {"below the minimum after the scale", 700, 500, 2.0, std::nullopt, "400x300"},
        {"stored while minimised as 0 by 0", 0, 0, 1.0, LogicalSize{1920, 1040}, "400x300"},
        {"larger than the work area", 3000, 2000, 1.0, LogicalSize{1280, 720}, "1280x720"},
        {"only the width beyond the work area", 3000, 500, 1.0, LogicalSize{1280, 720}, "1280x500"},
        {"a work area below the minimum", 1000, 700, 1.0, LogicalSize{300, 200}, "400x300"},
        {"no usable scale factor counts as 1", 1000, 700, 0.0, std::nullopt, "1000x700"},
        {"only the width stored", 1000, std::nullopt, 1.0, std::nullopt, std::nullopt},
        {"only the height stored", std::nullopt, 700, 1.0, std::nullopt, std::nullopt},
        {"neither stored", std::nullopt, std::nullopt, 1.0, std::nullopt, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FakeShell fake;
        fake.win.scale = row.scale;
        fake.win.work_area = row.work_area;
        write_bytes(fake.config_path(), pretty(stored_size(row.width, row.height)));
        run_setup(fake);
        // An empty list demands that no resize was even tried, which differs from a resize to some
        // default size.
        const Strings want = row.applied ? Strings{"set_inner_size " + *row.applied} : Strings{};
        EXPECT_EQ(fake.log.entries_starting("set_inner_size"), want);
        ASSERT_NE(fake.state(), nullptr);
        // Memory keeps the stored physical size as it was.
        EXPECT_EQ(fake.state()->current_config.copy(), stored_size(row.width, row.height));
    }
}

// run_setup() itself checks that setup_app() succeeds, so both cases also prove that a size which
// cannot be applied is not an error of the setup.
TEST(SetupTest, WithoutTheWindowOrWithARefusedResizeSetupStillRegisters) {
    {
        SCOPED_TRACE("no window");
        FakeShell fake;
        fake.window_exists = false;
        write_bytes(fake.config_path(), pretty(stored_size(1000, 700)));
        run_setup(fake);
        EXPECT_EQ(fake.log.entries_starting("set_inner_size"), Strings{});
        EXPECT_NE(fake.state(), nullptr);
    }
    {
        SCOPED_TRACE("resize refused");
        FakeShell fake;
        fake.win.failing = {"set_inner_size"};
        write_bytes(fake.config_path(), pretty(stored_size(1000, 700)));
        run_setup(fake);
        // The fake logs the call before refusing it, so the attempt and its size can still be
        // checked.
        EXPECT_EQ(fake.log.entries_starting("set_inner_size"), Strings{"set_inner_size 1000x700"});
        EXPECT_NE(fake.state(), nullptr);
    }
}

TEST(SetupTest, StartUpWallpaperAsRead) {
    {
        SCOPED_TRACE("a desktop without wallpaper");
        FakeShell fake;
        fake.wallpaper.set_shown("");
        run_setup(fake);
        ASSERT_NE(fake.state(), nullptr);
        // An empty path is a value here: the read worked and there was no wallpaper. The failed
        // read below leaves the optional without a value. The tray's quit depends on the
        // difference: it sets the empty path in the first case and sets nothing in the second.
        EXPECT_EQ(fake.state()->startup_wallpaper.copy(), std::optional<fs::path>(fs::path()));
    }
    {
        SCOPED_TRACE("the read fails");
        FakeShell fake;
        fake.wallpaper.fail_reads();
        EXPECT_EQ(run_setup(fake),
                  "failed to get current wallpaper: Access is denied. (os error 5)\n"
                  "config.json not found. Creating default config.\n");
        ASSERT_NE(fake.state(), nullptr);
        EXPECT_FALSE(fake.state()->startup_wallpaper.copy().has_value());
    }
}

TEST(SetupTest, AnUnreadableFileGivesTheDefaultsAndIsKept) {
    FakeShell fake;
    const std::string text = "{\"random\": false, \"random\": false}";
    write_bytes(fake.config_path(), text);
    // Column 26 is the closing quote of the second key: the first key takes columns 2 to 9, the
    // second 19 to 26.
    EXPECT_EQ(run_setup(fake), "failed to parse config.json: duplicate field `random` at line 1 column 26\n");
    // The defaults go into memory only. Writing them out as for a missing file would destroy what
    // the user had stored.
    EXPECT_EQ(read_bytes(fake.config_path()), text);
    ASSERT_NE(fake.state(), nullptr);
    EXPECT_EQ(fake.state()->current_config.copy(), default_app_config());
    EXPECT_TRUE(fake.state()->random_marker.copy());
}

TEST(RestoredWindowSizeTest, KeepsFractionsOfALogicalUnit) {
    const LogicalSize size = restored_window_size(1001, 701, 2.0, std::nullopt);
    // 1001 / 2 = 500.5 and 701 / 2 = 350.5, so nothing is rounded to whole units. Halves are exact
    // in binary floating point, so comparing for equality is sound.
    EXPECT_EQ(size, (LogicalSize{500.5, 350.5}));
}

}  // namespace
}  // namespace kelvane::shell
