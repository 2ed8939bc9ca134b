#include "app/core/settings_commands.hpp"

#include "app/core/command_arguments.hpp"
#include "tests/core/command_test_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <sys/stat.h>
#include <thread>

namespace kelvane {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;

// Written by hand: compact, so that any rewrite shows in the bytes.
const std::string kStoredThree =
    "{\"interval\": 300, \"fileTargets\": [\"/pics/c.png\", \"/pics/a.png\", \"/pics/b.jpg\"], "
    "\"random\": false, \"windowWidth\": 640, \"windowHeight\": 480, \"windowMinimized\": true}";
const std::vector<fs::path> kThree = {"/pics/c.png", "/pics/a.png", "/pics/b.jpg"};

// What the page sends: eight keys, a null defaultWallpaperPath, an empty
// list and no window keys.
const std::string kPageArgs =
    "{\"config\": {\"interval\": 90, \"random\": false, \"startDt\": \"09:00\", \"endDt\": \"17:30\", "
    "\"weekly\": [\"mon\", \"Thurs\"], \"monthly\": [1, 15], \"defaultWallpaperPath\": null, "
    "\"fileTargets\": []}}";

AppConfig page_record() {
    AppConfig c = default_app_config();
    c.interval = 90;
    c.random = false;
    c.startDt = "09:00";
    c.endDt = "17:30";
    c.weekly = std::vector<std::string>{"mon", "Thurs"};
    c.monthly = std::vector<std::uint32_t>{1, 15};
    return c;
}

json::Value parsed(std::string_view text) {
    auto value = json::parse(text);
    if (!value) ADD_FAILURE() << value.error().to_string();
    return value ? *value : json::Value();
}

AppConfig read_argument(std::string_view args_text) {
    auto config = app_config_from_command_argument("save_config", "config", parsed(args_text));
    if (!config) ADD_FAILURE() << config.error();
    return config ? *config : AppConfig{};
}

// ------------------------------------------------------------------ load --

using LoadForFrontendTest = CommandTest;

TEST_F(LoadForFrontendTest, AMissingFileGivesTheDefaultRecordAndCreatesNothing) {
    auto answer = run([] { return load_config_for_frontend(); });
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, default_app_config());
    EXPECT_TRUE(dir_.names().empty());
    EXPECT_EQ(changes_.total(), 0);
    expect_state_untouched();
}

TEST_F(LoadForFrontendTest, AnswersTheFileNotTheRecordInMemory) {
    write_bytes(config_path(), kStoredThree);
    auto answer = run([] { return load_config_for_frontend(); });
    ASSERT_TRUE(answer.has_value()) << answer.error();
    AppConfig expected = default_app_config();
    expected.interval = 300;
    expected.fileTargets = kThree;
    expected.random = false;
    expected.windowWidth = 640;
    expected.windowHeight = 480;
    expected.windowMinimized = true;
    EXPECT_EQ(*answer, expected);
    EXPECT_EQ(read_bytes(config_path()), kStoredThree);
    EXPECT_EQ(changes_.total(), 0);
    expect_state_untouched();
}

// Every way of failing: the exact text, the file as it was, nothing written.
TEST_F(LoadForFrontendTest, FailuresAnswerTheirTextAndChangeNothing) {
    struct Row {
        const char* name;
        std::function<void()> setup;
        std::string answer;
    };
    const Row rows[] = {
        {"not JSON", [&] { write_bytes(config_path(), "{\"interval\": 5,,}"); },
         "failed to parse config.json: key must be a string at line 1 column 16"},
        {"not a record", [&] { write_bytes(config_path(), "{\"random\": null}"); },
         "failed to parse config.json: invalid type: null, expected a boolean at line 1 column 15"},
        {"a key given twice", [&] { write_bytes(config_path(), "{\"random\": true,\n\"random\": false}"); },
         "failed to parse config.json: duplicate field `random` at line 2 column 8"},
        {"not UTF-8", [&] { write_bytes(config_path(), "{\"startDt\": \"\x93\xFA\"}"); },
         "failed to read config.json: stream did not contain valid UTF-8"},
        {"a folder named config.json", [&] { fs::create_directory(config_path()); },
         "failed to read config.json: Is a directory (os error 21)"},
        {"cannot be examined",
         [&] {
             write_bytes(config_path(), "{}");
             layer_.examine_path = [](const fs::path&) -> Expected<FileInfo, FileError> {
                 return unexpected(os_error(EACCES));
             };
         },
         "failed to read config.json: Permission denied (os error 13)"},
        {"read fails",
         [&] {
             write_bytes(config_path(), "{}");
             layer_.read_whole_file = [](const fs::path&) -> Expected<std::string, FileError> {
                 return unexpected(os_error(EIO));
             };
         },
         "failed to read config.json: Input/output error (os error 5)"},
        {"no executable path",
         [&] {
             layer_.executable_path = []() -> Expected<fs::path, std::string> {
                 return unexpected(std::string("No such file or directory (os error 2)"));
             };
         },
         "No such file or directory (os error 2)"},
        {"no parent folder",
         [&] { layer_.executable_path = []() -> Expected<fs::path, std::string> { return fs::path("kelvane"); }; },
         "failed to get exe dir"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        reset();
        row.setup();
        const std::string before = fs::is_regular_file(config_path()) ? read_bytes(config_path()) : "";
        auto answer = run([] { return load_config_for_frontend(); });
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(), row.answer);
        if (fs::is_regular_file(config_path())) {
            EXPECT_EQ(read_bytes(config_path()), before);
        }
        EXPECT_EQ(changes_.total(), 0);
        expect_state_untouched();
    }
}

TEST_F(LoadForFrontendTest, RealPermissionsAreReadFailures) {
    if (running_as_root()) GTEST_SKIP() << "permission bits do not bind root; the layer rows cover this";
    write_bytes(config_path(), "{}");
    ::chmod(config_path().c_str(), 0000);
    auto unreadable = run([] { return load_config_for_frontend(); });
    ::chmod(config_path().c_str(), 0644);
    ASSERT_FALSE(unreadable.has_value());
    EXPECT_EQ(unreadable.error(), "failed to read config.json: Permission denied (os error 13)");

    ::chmod(dir_.path().c_str(), 0600);
    auto hidden = run([] { return load_config_for_frontend(); });
    ::chmod(dir_.path().c_str(), 0700);
    ASSERT_FALSE(hidden.has_value());
    EXPECT_EQ(hidden.error(), "failed to read config.json: Permission denied (os error 13)");
    EXPECT_EQ(read_bytes(config_path()), "{}");
}

// ------------------------------------------------------------------ save --

class SaveConfigTest : public CommandTest {
protected:
    Expected<void, std::string> save(AppConfig config) {
        return run([&] { return save_config(lookup(), std::move(config)); });
    }

    // A successful save: the file holds the record, memory is the record,
    // random_marker its random, and the signal fired once.
    void expect_saved(const AppConfig& record) {
        EXPECT_EQ(read_bytes(config_path()), pretty(record));
        EXPECT_EQ(memory(), record);
        EXPECT_EQ(marker(), record.random);
        EXPECT_TRUE(fired());
        EXPECT_FALSE(fired());
    }
};

TEST_F(SaveConfigTest, AMissingFileIsCreatedWithTheRecord) {
    struct Row {
        const char* name;
        std::vector<fs::path> list;
    };
    const Row rows[] = {
        {"empty list: memory's list is emptied too", {}},
        {"own list", {"/pics/x.png", "/pics/y.png"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        reset();
        AppConfig given = page_record();
        given.fileTargets = row.list;
        auto answer = save(given);
        ASSERT_TRUE(answer.has_value()) << answer.error();
        expect_saved(given);
        EXPECT_EQ(dir_.names(), std::vector<std::string>{"config.json"});
    }
}

TEST_F(SaveConfigTest, AnEmptyListKeepsTheStoredListInItsOrder) {
    write_bytes(config_path(), kStoredThree);
    auto answer = save(page_record());
    ASSERT_TRUE(answer.has_value()) << answer.error();
    // Only the list comes from the file; interval, random and the window
    // keys are the given ones.
    AppConfig expected = page_record();
    expected.fileTargets = kThree;
    expect_saved(expected);
}

TEST_F(SaveConfigTest, AnEmptyStoredListStaysEmpty) {
    write_bytes(config_path(), "{\"interval\": 5, \"fileTargets\": []}");
    auto answer = save(page_record());
    ASSERT_TRUE(answer.has_value()) << answer.error();
    expect_saved(page_record());
}

// A failing examine and read prove the file is not looked at.
TEST_F(SaveConfigTest, AGivenListIsStoredWithoutReadingTheFile) {
    write_bytes(config_path(), kStoredThree);
    layer_.examine_path = [](const fs::path&) -> Expected<FileInfo, FileError> {
        return unexpected(os_error(EACCES));
    };
    layer_.read_whole_file = [](const fs::path&) -> Expected<std::string, FileError> {
        return unexpected(os_error(EIO));
    };
    AppConfig given = page_record();
    given.fileTargets = {"/pics/only.png"};
    auto answer = save(given);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    expect_saved(given);
}

TEST_F(SaveConfigTest, APageSaveStoresTheWindowKeysAndDefaultWallpaperAsNull) {
    write_bytes(config_path(), kStoredThree);
    const AppConfig given = read_argument(kPageArgs);
    EXPECT_EQ(given, page_record());
    auto answer = save(given);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    const std::string expected_text =
        "{\n"
        "  \"interval\": 90,\n"
        "  \"startDt\": \"09:00\",\n"
        "  \"endDt\": \"17:30\",\n"
        "  \"weekly\": [\n"
        "    \"mon\",\n"
        "    \"Thurs\"\n"
        "  ],\n"
        "  \"monthly\": [\n"
        "    1,\n"
        "    15\n"
        "  ],\n"
        "  \"defaultWallpaperPath\": null,\n"
        "  \"fileTargets\": [\n"
        "    \"/pics/c.png\",\n"
        "    \"/pics/a.png\",\n"
        "    \"/pics/b.jpg\"\n"
        "  ],\n"
        "  \"random\": false,\n"
        "  \"windowWidth\": null,\n"
        "  \"windowHeight\": null,\n"
        "  \"windowMinimized\": null\n"
        "}";
    EXPECT_EQ(read_bytes(config_path()), expected_text);
    const AppConfig in_memory = memory();
    EXPECT_EQ(in_memory.windowWidth, std::nullopt);
    EXPECT_EQ(in_memory.windowHeight, std::nullopt);
    EXPECT_EQ(in_memory.windowMinimized, std::nullopt);
    EXPECT_EQ(in_memory.defaultWallpaperPath, std::nullopt);
    EXPECT_EQ(in_memory.fileTargets, kThree);
    EXPECT_FALSE(marker());
    EXPECT_TRUE(fired());
}

// An empty object is the default record; the stored list is kept.
TEST_F(SaveConfigTest, AnEmptyConfigSavesTheDefaultRecordWithTheStoredList) {
    write_bytes(config_path(), kStoredThree);
    auto answer = save(read_argument("{\"config\": {}}"));
    ASSERT_TRUE(answer.has_value()) << answer.error();
    AppConfig expected = default_app_config();
    expected.fileTargets = kThree;
    expect_saved(expected);
}

TEST_F(SaveConfigTest, ASaveThatChangesNothingStillWritesReplacesAndFires) {
    AppConfig same = memory_record();
    write_bytes(config_path(), pretty(same));
    auto answer = save(same);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(changes_.renames, 1);
    expect_saved(same);
}

TEST_F(SaveConfigTest, ValuesAreStoredUnchecked) {
    AppConfig odd = default_app_config();
    odd.interval = 0;
    odd.startDt = "25:99";
    odd.weekly = std::vector<std::string>{};
    odd.monthly = std::vector<std::uint32_t>{0, 40};
    auto answer = save(odd);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    expect_saved(odd);
}

TEST_F(SaveConfigTest, SwitchingRandomOffClearsTheMarkerAndOnSetsIt) {
    AppConfig off = page_record();
    off.random = false;
    ASSERT_TRUE(save(off).has_value());
    EXPECT_FALSE(marker());
    EXPECT_TRUE(fired());

    // The rotation task may have set it meanwhile; a save overrules it.
    *state_->random_marker.lock() = false;
    AppConfig on = off;
    on.random = true;
    ASSERT_TRUE(save(on).has_value());
    EXPECT_TRUE(marker());
    EXPECT_TRUE(fired());
}

// With an empty list the stored list must be had first; a file that is
// there but unusable stops the save, so the list is never lost.
TEST_F(SaveConfigTest, AnUnusableStoredFileStopsASaveWithAnEmptyList) {
    struct Row {
        const char* name;
        std::function<void()> setup;
        std::string answer;
    };
    const Row rows[] = {
        {"not JSON", [&] { write_bytes(config_path(), "{\"fileTargets\": [\"/pics/a.png\",]}"); },
         "parse error: trailing comma at line 1 column 32"},
        {"a key given twice",
         [&] { write_bytes(config_path(), "{\"fileTargets\": [\"/pics/a.png\"], \"fileTargets\": []}"); },
         "parse error: duplicate field `fileTargets` at line 1 column 46"},
        {"not UTF-8", [&] { write_bytes(config_path(), "{\"fileTargets\": [\"/pics/\xE9.png\"]}"); },
         "read error: stream did not contain valid UTF-8"},
        {"a folder named config.json", [&] { fs::create_directory(config_path()); },
         "read error: Is a directory (os error 21)"},
        {"cannot be examined",
         [&] {
             write_bytes(config_path(), kStoredThree);
             layer_.examine_path = [](const fs::path&) -> Expected<FileInfo, FileError> {
                 return unexpected(os_error(EIO));
             };
         },
         "read error: Input/output error (os error 5)"},
        {"read refused",
         [&] {
             write_bytes(config_path(), kStoredThree);
             layer_.read_whole_file = [](const fs::path&) -> Expected<std::string, FileError> {
                 return unexpected(os_error(EACCES));
             };
         },
         "read error: Permission denied (os error 13)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        reset();
        row.setup();
        const std::string before = fs::is_regular_file(config_path()) ? read_bytes(config_path()) : "";
        AppConfig given = page_record();
        auto answer = save(given);
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(), row.answer);
        if (fs::is_regular_file(config_path())) {
            EXPECT_EQ(read_bytes(config_path()), before);
        }
        EXPECT_EQ(changes_.total(), 0);
        expect_state_untouched();
    }
}

TEST_F(SaveConfigTest, RealPermissionsStopASaveWithAnEmptyList) {
    if (running_as_root()) GTEST_SKIP() << "permission bits do not bind root; the layer rows cover this";
    write_bytes(config_path(), kStoredThree);
    ::chmod(config_path().c_str(), 0000);
    auto answer = save(page_record());
    ::chmod(config_path().c_str(), 0644);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "read error: Permission denied (os error 13)");
    EXPECT_EQ(read_bytes(config_path()), kStoredThree);
    expect_state_untouched();
}

// Failures before anything is read, and in turning the record into text or
// writing it: the answer, the file as it was, memory untouched, no signal.
TEST_F(SaveConfigTest, FailuresBeforeAndDuringTheWriteChangeNothing) {
    struct Row {
        const char* name;
        std::function<void()> setup;
        std::vector<fs::path> list;
        std::string answer;
    };
    const Row rows[] = {
        {"no executable path",
         [&] {
             layer_.executable_path = []() -> Expected<fs::path, std::string> {
                 return unexpected(std::string("Permission denied (os error 13)"));
             };
         },
         {},
         "Permission denied (os error 13)"},
        {"no parent folder", [&] { layer_.executable_path = [] { return Expected<fs::path, std::string>(fs::path("/")); }; },
         {}, "failed to get exe dir"},
        {"a path that is not text", [] {}, {fs::path("/pics/\xFF.png")},
         "serialize error: path contains invalid UTF-8 characters"},
        {"the disk fills",
         [&] {
             layer_.write_all = [inner = layer_.write_all](FileHandle h, std::string_view data) -> Expected<void, FileError> {
                 inner(h, data.substr(0, 10));
                 return unexpected(os_error(ENOSPC));
             };
         },
         {"/pics/x.png"},
         "write error: No space left on device (os error 28)"},
        {"the replacement is refused",
         [&] {
             layer_.rename_replace = [](const fs::path&, const fs::path&) -> Expected<void, FileError> {
                 return unexpected(os_error(EIO));
             };
         },
         {"/pics/x.png"},
         "write error: Input/output error (os error 5)"},
        {"a folder named config.json, own list", [&] { fs::create_directory(config_path()); }, {"/pics/x.png"},
         "write error: Is a directory (os error 21)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        reset();
        if (std::string_view(row.name).find("folder named") == std::string_view::npos) {
            write_bytes(config_path(), kStoredThree);
        }
        row.setup();
        AppConfig given = page_record();
        given.fileTargets = row.list;
        auto answer = save(given);
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(), row.answer);
        if (fs::is_regular_file(config_path())) {
            EXPECT_EQ(read_bytes(config_path()), kStoredThree);
        }
        // No temporary file is left behind.
        EXPECT_EQ(dir_.names(), std::vector<std::string>{"config.json"});
        expect_state_untouched();
    }
}

TEST_F(SaveConfigTest, ARealReadOnlyFileIsAWriteError) {
    if (running_as_root()) GTEST_SKIP() << "permission bits do not bind root; the layer rows cover this";
    write_bytes(config_path(), kStoredThree);
    ::chmod(config_path().c_str(), 0444);
    AppConfig given = page_record();
    given.fileTargets = {"/pics/x.png"};
    auto answer = save(given);
    ::chmod(config_path().c_str(), 0644);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "write error: Permission denied (os error 13)");
    EXPECT_EQ(read_bytes(config_path()), kStoredThree);
    expect_state_untouched();
}

// A rotation cycle holds random_marker across its wallpaper calls. A save
// made meanwhile waits for it with current_config held, then completes, and
// the signal comes only once both are released.
TEST_F(SaveConfigTest, ASaveWaitsForACycleHoldingTheMarkerAndSignalsAfterwards) {
    write_bytes(config_path(), "{}");
    const std::string before = read_bytes(config_path());
    std::promise<void> held;
    std::atomic<bool> released{false};
    std::atomic<bool> fired_while_held{false};
    std::optional<AppConfig> seen_after_wake;
    std::optional<bool> marker_after_wake;

    std::thread cycle([&] {
        {
            auto marker = state_->random_marker.lock();
            held.set_value();
            // Wait until the save has written the file, so it is on its way
            // to the locks, then give it time to block on this one.
            for (int i = 0; i < 500 && read_bytes(config_path()) == before; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            fired_while_held = state_->config_changed.consume();
            released = true;
        }
        // Like the task's wait: it ends on the signal, then the next cycle
        // copies the settings.
        if (platform::wait_for_wake_or_timeout(state_->config_changed, std::chrono::seconds(10)) ==
            platform::WaitEnd::wake) {
            seen_after_wake = state_->current_config.copy();
            marker_after_wake = state_->random_marker.copy();
        }
    });
    held.get_future().wait();

    AppConfig given = page_record();
    given.fileTargets = {"/pics/x.png"};
    auto answer = save(given);
    EXPECT_TRUE(released) << "the save did not wait for random_marker";
    cycle.join();

    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_FALSE(fired_while_held);
    ASSERT_TRUE(seen_after_wake.has_value()) << "the signal did not fire";
    EXPECT_EQ(*seen_after_wake, given);
    EXPECT_EQ(marker_after_wake, false);
    EXPECT_EQ(read_bytes(config_path()), pretty(given));
}

using SaveConfigDeathTest = SaveConfigTest;

TEST_F(SaveConfigDeathTest, NoRegisteredStateIsFatalAfterTheWrite) {
    ScopedFileLayer scoped(layer_);
    EXPECT_DEATH(save_config([]() -> AppState* { return nullptr; }, page_record()),
                 "^save_config: shared state is not registered\n$");
    // The child wrote the file before it found no state.
    EXPECT_EQ(read_bytes(config_path()), pretty(page_record()));
}

// ------------------------------------------------------------- argument --

TEST(SaveConfigArgument, ReadsTheRecordFromTheCallsArguments) {
    AppConfig eleven = default_app_config();
    eleven.interval = 30;
    eleven.startDt = "07:00";
    eleven.monthly = std::vector<std::uint32_t>{3};
    eleven.defaultWallpaperPath = fs::path("/pics/d.png");
    eleven.fileTargets = {"/pics/a.png"};
    eleven.random = false;
    eleven.windowWidth = 800;
    eleven.windowHeight = 600;
    eleven.windowMinimized = true;

    AppConfig with_unknown = default_app_config();
    with_unknown.interval = 12;

    struct Row {
        const char* name;
        std::string args;
        AppConfig expected;
    };
    const Row rows[] = {
        {"the page's eight keys", kPageArgs, page_record()},
        {"an empty object", "{\"config\": {}}", default_app_config()},
        {"unknown keys, of any value, and other members of the call",
         "{\"other\": 1, \"config\": {\"theme\": {\"x\": [null]}, \"interval\": 12, \"Random\": false}}",
         with_unknown},
        {"eleven elements in field order",
         "{\"config\": [30, \"07:00\", null, null, [3], \"/pics/d.png\", [\"/pics/a.png\"], false, 800, 600, true]}",
         eleven},
        {"the same as an object",
         "{\"config\": {\"windowMinimized\": true, \"windowHeight\": 600, \"windowWidth\": 800, \"random\": false, "
         "\"fileTargets\": [\"/pics/a.png\"], \"defaultWallpaperPath\": \"/pics/d.png\", \"monthly\": [3], "
         "\"startDt\": \"07:00\", \"interval\": 30}}",
         eleven},
        {"fewer elements take defaults", "{\"config\": [5]}",
         [] {
             AppConfig c = default_app_config();
             c.interval = 5;
             return c;
         }()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto config = app_config_from_command_argument("save_config", "config", parsed(row.args));
        ASSERT_TRUE(config.has_value()) << config.error();
        EXPECT_EQ(*config, row.expected);
    }
}

TEST(SaveConfigArgument, RefusalsCarryTheKeyTheCommandAndTheReadersText) {
    struct Row {
        const char* name;
        std::string args;
        std::string reader_text;
    };
    const Row rows[] = {
        {"no member config", "{\"paths\": []}", "command save_config missing required key config"},
        {"the key in another case", "{\"Config\": {}}", "command save_config missing required key config"},
        {"arguments that are no object", "[{}]", "command save_config missing required key config"},
        {"config null", "{\"config\": null}", "invalid type: null, expected struct AppConfig"},
        {"config a string", "{\"config\": \"x\"}", "invalid type: string \"x\", expected struct AppConfig"},
        {"null interval", "{\"config\": {\"interval\": null}}", "invalid type: null, expected u64"},
        {"null random", "{\"config\": {\"random\": null}}", "invalid type: null, expected a boolean"},
        {"null fileTargets", "{\"config\": {\"fileTargets\": null}}", "invalid type: null, expected a sequence"},
        {"negative interval", "{\"config\": {\"interval\": -1}}", "invalid value: integer `-1`, expected u64"},
        {"fractional interval", "{\"config\": {\"interval\": 1.5}}",
         "invalid type: floating point `1.5`, expected u64"},
        {"twelve elements",
         "{\"config\": [30, null, null, null, null, null, [], true, null, null, null, 0]}",
         "invalid length 12, expected fewer elements in array"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto config = app_config_from_command_argument("save_config", "config", parsed(row.args));
        ASSERT_FALSE(config.has_value());
        EXPECT_EQ(config.error(), "invalid args `config` for command `save_config`: " + row.reader_text);
    }
}

TEST(SaveConfigArgument, TheValueReaderAgreesWithTheTextReader) {
    const char* texts[] = {
        "{}",
        "{\"interval\": 7, \"weekly\": [], \"monthly\": null, \"windowMinimized\": false}",
        "[1, \"a\", \"b\", [\"sun\"], [31], null, [\"/x.png\", \"/y.png\"], true, 1, 2, false]",
        "{\"interval\": 18446744073709551615}",
        "{\"windowWidth\": 4294967296}",
        "{\"monthly\": [1, -2]}",
        "{\"weekly\": \"mon\"}",
        "{\"defaultWallpaperPath\": 5}",
        "true",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        auto from_text = parse_app_config(text);
        auto from_value = app_config_from_value(parsed(text));
        ASSERT_EQ(from_text.has_value(), from_value.has_value());
        if (from_text) {
            EXPECT_EQ(*from_text, *from_value);
        } else {
            EXPECT_EQ(from_text.error().message, from_value.error().message);
            EXPECT_FALSE(from_value.error().position.has_value());
        }
    }
}

TEST(InvalidArgumentText, PutsTheKeyTheCommandAndTheErrorInThatOrder) {
    EXPECT_EQ(invalid_argument_text("path", "remove_file_target", "invalid type: null, expected a string"),
              "invalid args `path` for command `remove_file_target`: invalid type: null, expected a string");
    EXPECT_EQ(missing_key_text("add_file_targets", "paths"), "command add_file_targets missing required key paths");
    const json::Value args = parsed("{\"paths\": [\"a\"], \"path\": 1}");
    auto found = find_command_argument("add_file_targets", "paths", args);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(**found, parsed("[\"a\"]"));
}

}  // namespace
}  // namespace kelvane
