/*
 * Runs the load and save of config.json against a test folder and checks the answer, the bytes on
 * disk, the record in memory, random_marker and the change signal. A typical test puts bytes at
 * config_path(), may swap single operations of layer_ for failing ones, calls the command through
 * run() or save(), then compares. A save with an empty list first reads the stored list, then
 * writes the file, and after that updates memory and marker and fires the signal, so a failure is
 * expected to leave the shared state as it was. Tests with a second thread hold random_marker
 * during a save to show that neither side waits for the other. The argument tests at the end need
 * no fixture: they turn parsed JSON into a record or an exact refusal text.
 */
#include "app/core/settings_commands.hpp"

#include "app/core/command_arguments.hpp"
#include "app/core/rotation.hpp"
#include "tests/core/command_test_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <thread>

namespace kelvane {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;

// Written by hand: compact, so that any rewrite shows in the bytes.
const std::string kStoredThree =
    "{\"interval\": 300, \"fileTargets\": [\"/pics/c.png\", \"/pics/a.png\", \"/pics/b.jpg\"], "
    "\"random\": false, \"windowWidth\": 640, \"windowHeight\": 480, \"windowMinimized\": true}";
// The same paths as in kStoredThree, in the same order. That order is deliberately not
// alphabetical (c, a, b), so code that sorted the list would fail the comparisons.
const std::vector<fs::path> kThree = {"/pics/c.png", "/pics/a.png", "/pics/b.jpg"};

// What the page sends: eight keys, a null defaultWallpaperPath, an empty
// list and no window keys.
const std::string kPageArgs =
    "{\"config\": {\"interval\": 90, \"random\": false, \"startDt\": \"09:00\", \"endDt\": \"17:30\", "
    "\"weekly\": [\"mon\", \"Thurs\"], \"monthly\": [1, 15], \"defaultWallpaperPath\": null, "
    "\"fileTargets\": []}}";

// The record that kPageArgs must read as. Fields not set here keep their defaults, which must
// agree with what the page sends or leaves out: an empty fileTargets, a null defaultWallpaperPath
// and no window values. Since its list is empty, saving it unchanged makes save_config look for a
// stored list.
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

// ADD_FAILURE marks the test as failed but lets it go on, and unlike the ASSERT macros it can be
// used in a function that returns a value. Bad JSON therefore gives a default Value and a recorded
// failure, not a dereference of an empty result.
json::Value parsed(std::string_view text) {
    auto value = json::parse(text);
    if (!value) ADD_FAILURE() << value.error().to_string();
    return value ? *value : json::Value();
}

// Goes through the same argument reader as the command, so a test can start from the page's JSON
// text. A refusal is recorded as a failure, and an empty AppConfig lets the caller finish.
AppConfig read_argument(std::string_view args_text) {
    auto config = app_config_from_command_argument("save_config", "config", parsed(args_text));
    if (!config) ADD_FAILURE() << config.error();
    return config ? *config : AppConfig{};
}

// ------------------------------------------------------------------ load --

using LoadForFrontendTest = CommandTest;

// A missing file counts as success here, unlike a file that is there but cannot be examined or
// read. The empty folder shows that loading does not write the defaults out.
TEST_F(LoadForFrontendTest, AMissingFileGivesTheDefaultRecordAndCreatesNothing) {
    auto answer = run([] { return load_config_for_frontend(); });
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, default_app_config());
    EXPECT_TRUE(dir_.names().empty());
    EXPECT_EQ(changes_.total(), 0);
    expect_state_untouched();
}

// The record in memory differs from the file, so an answer taken from memory would fail. Keys that
// kStoredThree lacks, such as startDt, come from the defaults and not from memory.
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
    // kStoredThree is compact JSON, so even a rewrite with equal values would change these bytes.
    EXPECT_EQ(read_bytes(config_path()), kStoredThree);
    EXPECT_EQ(changes_.total(), 0);
    expect_state_untouched();
}

// Every way of failing: the exact text, the file as it was, nothing written.
TEST_F(LoadForFrontendTest, FailuresAnswerTheirTextAndChangeNothing) {
    // setup is stored and run only after reset() in the loop below, so what it does to layer_ and
    // the folder belongs to its own row. The answer text is computed while the table is built.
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
         "failed to read config.json: " + is_a_folder_error().text},
        {"cannot be examined",
         [&] {
             // The file holds a valid record, so the refusal can only come from the replaced
             // examine_path. Without a file in place the row would not show that an examine error
             // differs from a missing file.
             write_bytes(config_path(), "{}");
             layer_.examine_path = [](const fs::path&) -> Expected<FileInfo, FileError> {
                 return unexpected(access_denied_error().error());
             };
         },
         "failed to read config.json: " + access_denied_error().text},
        {"read fails",
         [&] {
             // Examining still works here and only the read fails, which covers the step after the
             // one in the row above.
             write_bytes(config_path(), "{}");
             layer_.read_whole_file = [](const fs::path&) -> Expected<std::string, FileError> {
                 return unexpected(io_error().error());
             };
         },
         "failed to read config.json: " + io_error().text},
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
        // Each row needs a fresh start: examine_path replaced in one row would otherwise hide the
        // read error that the next one expects.
        reset();
        row.setup();
        // Some rows leave a folder or nothing at all at this path, and there are no bytes to
        // compare then. The same test guards the comparison after the call.
        const std::string before = fs::is_regular_file(config_path()) ? read_bytes(config_path()) : "";
        auto answer = run([] { return load_config_for_frontend(); });
        // An ASSERT returns from the whole test, so a row that wrongly succeeds also ends the rows
        // after it. It has to come before error(), which has a meaning only when there is no
        // value.
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(), row.answer);
        if (fs::is_regular_file(config_path())) {
            EXPECT_EQ(read_bytes(config_path()), before);
        }
        EXPECT_EQ(changes_.total(), 0);
        expect_state_untouched();
    }
}

#ifndef _WIN32
TEST_F(LoadForFrontendTest, RealPermissionsAreReadFailures) {
    if (running_as_root()) GTEST_SKIP() << "permission bits do not bind root; the layer rows cover this";
    write_bytes(config_path(), "{}");
    ::chmod(config_path().c_str(), 0000);
    // The mode is put back straight after the call and before any ASSERT can return, so a failing
    // check does not leave an unreadable file behind.
    auto unreadable = run([] { return load_config_for_frontend(); });
    ::chmod(config_path().c_str(), 0644);
    ASSERT_FALSE(unreadable.has_value());
    EXPECT_EQ(unreadable.error(), "failed to read config.json: Permission denied (os error 13)");

    ::chmod(dir_.path().c_str(), 0600);
    // With mode 0600 the folder lacks the search bit, so the file inside cannot even be examined.
    // The answer must be a read failure and not the default record a missing file would give. The
    // folder's mode is restored before the checks, as read_bytes needs it too.
    auto hidden = run([] { return load_config_for_frontend(); });
    ::chmod(dir_.path().c_str(), 0700);
    ASSERT_FALSE(hidden.has_value());
    EXPECT_EQ(hidden.error(), "failed to read config.json: Permission denied (os error 13)");
    EXPECT_EQ(read_bytes(config_path()), "{}");
}
#endif

// ------------------------------------------------------------------ save --

class SaveConfigTest : public CommandTest {
protected:
    // Takes the record by value and moves that copy into the command, so callers can go on
    // comparing with their own record after the save.
    Expected<void, std::string> save(AppConfig config) {
        return run([&] { return save_config(lookup(), std::move(config)); });
    }

    // A successful save: the file holds the record, memory is the record,
    // random_marker its random, and the signal fired once.
    void expect_saved(const AppConfig& record) {
        // Compares bytes, not parsed values, so key order, spacing and written nulls count as
        // well.
        EXPECT_EQ(read_bytes(config_path()), pretty(record));
        EXPECT_EQ(memory(), record);
        EXPECT_EQ(marker(), record.random);
        // The first fired() uses the signal up and the second must then find nothing. For the same
        // reason this helper works once per save: a test that has already called fired() cannot
        // use it for that save.
        EXPECT_TRUE(fired());
        EXPECT_FALSE(fired());
    }
};

TEST_F(SaveConfigTest, AMissingFileIsCreatedWithTheRecord) {
    struct Row {
        const char* name;
        std::vector<fs::path> list;
    };
    // With no file there is no stored list to keep, so an empty list is saved as empty. The second
    // row shows that a given list is stored as given.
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
        // Only config.json may be in the folder, so a temporary file left over from the write
        // would fail here.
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

// A stored empty list is a valid answer and not an error. The file's interval of 5 must not come
// along: the saved record keeps the 90 of page_record().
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
        return unexpected(access_denied_error().error());
    };
    layer_.read_whole_file = [](const fs::path&) -> Expected<std::string, FileError> {
        return unexpected(io_error().error());
    };
    // A list with one entry is enough to make the save skip the file. The three stored paths are
    // replaced, not merged with the given one.
    AppConfig given = page_record();
    given.fileTargets = {"/pics/only.png"};
    auto answer = save(given);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    expect_saved(given);
}

TEST_F(SaveConfigTest, APageSaveStoresTheWindowKeysAndDefaultWallpaperAsNull) {
    write_bytes(config_path(), kStoredThree);
    // The stored file has 640, 480 and true for the window keys, and the page sends none of them.
    // The save must write them as null and not fill them in from the file, which supplies the list
    // alone.
    const AppConfig given = read_argument(kPageArgs);
    EXPECT_EQ(given, page_record());
    auto answer = save(given);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    // Spelled out by hand so that the check does not lean on pretty(): it fixes the key order, the
    // two-space indent, the null entries and the missing newline at the end.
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
    // The default record's list is empty, so the rule for empty lists applies to {} as well. The
    // file's interval of 300 gives way to the default one.
    AppConfig expected = default_app_config();
    expected.fileTargets = kThree;
    expect_saved(expected);
}

TEST_F(SaveConfigTest, ASaveThatChangesNothingStillWritesReplacesAndFires) {
    AppConfig same = memory_record();
    write_bytes(config_path(), pretty(same));
    auto answer = save(same);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    // One rename shows that the file was really replaced, although its new bytes equal the old
    // ones. A shortcut for unchanged records would give 0 here and no signal.
    EXPECT_EQ(changes_.renames, 1);
    expect_saved(same);
}

// Pins that the command does not judge values: an interval of 0, the time 25:99 and the days 0 and
// 40 reach file and memory as given. The empty weekly list must stay an empty list and not turn
// into null.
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
    // Takes the first save's signal, so that the check at the end of the test can only be met by
    // the second save.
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
    // These texts start with "parse error" or "read error" and do not name config.json, unlike the
    // ones from loading. Column 32 is the ] after the trailing comma, and column 46 is the closing
    // quote of the second "fileTargets".
    const Row rows[] = {
        {"not JSON", [&] { write_bytes(config_path(), "{\"fileTargets\": [\"/pics/a.png\",]}"); },
         "parse error: trailing comma at line 1 column 32"},
        {"a key given twice",
         [&] { write_bytes(config_path(), "{\"fileTargets\": [\"/pics/a.png\"], \"fileTargets\": []}"); },
         "parse error: duplicate field `fileTargets` at line 1 column 46"},
        {"not UTF-8", [&] { write_bytes(config_path(), "{\"fileTargets\": [\"/pics/\xE9.png\"]}"); },
         "read error: stream did not contain valid UTF-8"},
        {"a folder named config.json", [&] { fs::create_directory(config_path()); },
         "read error: " + is_a_folder_error().text},
        {"cannot be examined",
         [&] {
             // The stored list is valid, so without the replaced function this save would succeed.
             // The same holds for the refused read in the next row.
             write_bytes(config_path(), kStoredThree);
             layer_.examine_path = [](const fs::path&) -> Expected<FileInfo, FileError> {
                 return unexpected(io_error().error());
             };
         },
         "read error: " + io_error().text},
        {"read refused",
         [&] {
             write_bytes(config_path(), kStoredThree);
             layer_.read_whole_file = [](const fs::path&) -> Expected<std::string, FileError> {
                 return unexpected(access_denied_error().error());
             };
         },
         "read error: " + access_denied_error().text},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        reset();
        row.setup();
        const std::string before = fs::is_regular_file(config_path()) ? read_bytes(config_path()) : "";
        // page_record() has an empty list, and this is what sends the save to the stored file.
        // With a list of its own the save would not read the file, and most rows would not fail.
        AppConfig given = page_record();
        auto answer = save(given);
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(), row.answer);
        if (fs::is_regular_file(config_path())) {
            EXPECT_EQ(read_bytes(config_path()), before);
        }
        // No change was counted, so the save stopped before it began to write, not after a write
        // that was undone.
        EXPECT_EQ(changes_.total(), 0);
        expect_state_untouched();
    }
}

#ifdef _WIN32
// Another program holds the file and lets nobody read it: with an empty list
// the stored one cannot be had, so nothing is saved.
TEST_F(SaveConfigTest, AStoredFileLockedByAnotherProgramStopsASaveWithAnEmptyList) {
    write_bytes(config_path(), kStoredThree);
    // A share mode of 0 makes Windows refuse every other open of the file, for reading too, while
    // this handle is open.
    const HANDLE held = CreateFileW(config_path().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    auto answer = save(page_record());
    // The handle is closed before the checks because read_bytes needs to open the same file, and
    // because an ASSERT that returned early would leave it open.
    CloseHandle(held);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "read error: " + windows_error(ERROR_SHARING_VIOLATION).text);
    EXPECT_EQ(read_bytes(config_path()), kStoredThree);
    expect_state_untouched();
}
#else
TEST_F(SaveConfigTest, RealPermissionsStopASaveWithAnEmptyList) {
    if (running_as_root()) GTEST_SKIP() << "permission bits do not bind root; the layer rows cover this";
    write_bytes(config_path(), kStoredThree);
    ::chmod(config_path().c_str(), 0000);
    // The mode is restored right after this call, so that read_bytes can read the file again and a
    // failing ASSERT does not leave it locked.
    auto answer = save(page_record());
    ::chmod(config_path().c_str(), 0644);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "read error: Permission denied (os error 13)");
    EXPECT_EQ(read_bytes(config_path()), kStoredThree);
    expect_state_untouched();
}
#endif

// Failures before anything is read, and in turning the record into text or
// writing it: the answer, the file as it was, memory untouched, no signal.
TEST_F(SaveConfigTest, FailuresBeforeAndDuringTheWriteChangeNothing) {
    // list decides how far a save gets: an empty one needs the stored file, a given one goes
    // straight on to making the text and writing it. The rows that fail late therefore have a list
    // of their own.
    struct Row {
        const char* name;
        std::function<void()> setup;
        std::vector<fs::path> list;
        std::string answer;
    };
    // The rows follow the order of the steps: finding the folder, turning the record into text,
    // writing, replacing. The root "/" stands for a path with no folder above it; std::filesystem
    // returns "/" as its parent_path, and the answer must still be the failure text. In the last
    // row the save does not read config.json, so the folder of that name shows up as a write error
    // and not as a read error.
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
        {"a path that is not text", [] {}, {path_with_invalid_text("/pics/", ".png")},
         "serialize error: path contains invalid UTF-8 characters"},
        {"the disk fills",
         [&] {
             // inner copies the current write_all before the assignment replaces it. Calling
             // layer_.write_all from inside the lambda would call the lambda itself without end.
             // Ten bytes do get written, so a half-written temporary file exists and has to be
             // removed again.
             layer_.write_all = [inner = layer_.write_all](FileHandle h, std::string_view data) -> Expected<void, FileError> {
                 // The first bytes land, then the disk is full whatever they gave.
                 (void)inner(h, data.substr(0, 10));
                 return unexpected(disk_full_error().error());
             };
         },
         {"/pics/x.png"},
         "write error: " + disk_full_error().text},
        {"the replacement is refused",
         [&] {
             // By now the new text is written in full and only the last step fails, so both the
             // old file and the clean-up of the temporary one are put to the test.
             layer_.rename_replace = [](const fs::path&, const fs::path&) -> Expected<void, FileError> {
                 return unexpected(io_error().error());
             };
         },
         {"/pics/x.png"},
         "write error: " + io_error().text},
        {"a folder named config.json, own list", [&] { fs::create_directory(config_path()); }, {"/pics/x.png"},
         "write error: " + is_a_folder_error().text},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        reset();
        // The last row needs the name config.json for a folder, so no file may be put there first.
        // The choice hangs on the words "folder named" in the row's name; renaming that row
        // changes its setup.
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
        // Memory, marker and signal may change only once the replacement has succeeded. Otherwise
        // the program would run on settings that the file does not hold.
        expect_state_untouched();
    }
}

TEST_F(SaveConfigTest, ARealReadOnlyFileIsAWriteError) {
#ifndef _WIN32
    if (running_as_root()) GTEST_SKIP() << "permission bits do not bind root; the layer rows cover this";
#endif
    write_bytes(config_path(), kStoredThree);
    // On POSIX a rename needs write permission for the folder and not for the file it replaces, so
    // a bare rename could overwrite a read-only file. The save must refuse all the same.
    make_read_only(config_path());
    AppConfig given = page_record();
    given.fileTargets = {"/pics/x.png"};
    auto answer = save(given);
    // Made writable again before any ASSERT can return, so that the file does not stay read-only
    // after a failed check.
    make_writable(config_path());
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "write error: " + access_denied_error().text);
    EXPECT_EQ(read_bytes(config_path()), kStoredThree);
    expect_state_untouched();
}

#ifdef _WIN32
// An editor holding config.json open (reading allowed, no replacing) makes
// the save's replacing rename fail: a write error, the file as it was.
TEST_F(SaveConfigTest, AFileHeldOpenByAnotherProgramIsAWriteError) {
    write_bytes(config_path(), kStoredThree);
    // FILE_SHARE_READ lets others read the file but not write, delete or replace it. The save,
    // which has an empty list, can therefore fetch the stored list and fails only at the rename,
    // hence "write error" and not "read error".
    const HANDLE held = CreateFileW(config_path().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    auto answer = save(page_record());
    CloseHandle(held);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "write error: " + access_denied_error().text);
    EXPECT_EQ(read_bytes(config_path()), kStoredThree);
    EXPECT_EQ(dir_.names(), std::vector<std::string>{"config.json"});
    expect_state_untouched();
}
#endif

// A rotation cycle holds random_marker across its wallpaper calls. A save
// made meanwhile does not wait for it: it hands its random over, which lands
// as the cycle lets the marker go, after the cycle's own update, and fires
// the signal, so the next cycle finds the saved record and marker.
TEST_F(SaveConfigTest, ASaveDuringACycleHoldingTheMarkerNeitherWaitsNorLoses) {
    // The two promises fix the order: held says that the cycle has the marker, saved says that the
    // save has returned. The plain optionals are written by the cycle thread and read only after
    // join(), so they need no lock.
    std::promise<void> held;
    std::promise<void> saved;
    std::atomic<bool> fired_by_the_save{false};
    std::optional<AppConfig> seen_next;
    std::optional<bool> marker_next;

    std::thread cycle([&] {
        {
            // The marker stays locked to the end of this inner block. The cycle's own update must
            // happen inside it, and the copies below it must come after the release.
            auto marker = state_->random_marker.lock();
            held.set_value();
            // The wait has a limit so that a save blocked on the marker fails the test instead of
            // hanging it: after ten seconds the cycle goes on and releases the marker.
            const bool save_returned = saved.get_future().wait_for(std::chrono::seconds(10)) ==
                                       std::future_status::ready;
            EXPECT_TRUE(save_returned) << "the save waited for random_marker";
            // Read while the marker is still held, which shows that the signal does not wait for
            // the release. It also uses the signal up, so fired() must be false at the end.
            fired_by_the_save = state_->config_changed.consume();
            // The cycle's own update, as a random cycle makes it.
            *marker = true;
        }
        // Stands for the next cycle. It must find the saved record and false in the marker: the
        // cycle wrote true, then the release put the handed-over false on top.
        seen_next = state_->current_config.copy();
        marker_next = state_->random_marker.copy();
    });
    // Without this wait the save could run before the cycle has the lock, and the test would pass
    // without showing anything.
    held.get_future().wait();

    AppConfig given = page_record();
    given.fileTargets = {"/pics/x.png"};
    auto answer = save(given);
    // Must come before join(), since the cycle waits for it. It is set before any ASSERT too:
    // returning while the thread is still joinable would end the program.
    saved.set_value();
    cycle.join();

    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_TRUE(fired_by_the_save);
    EXPECT_FALSE(fired());
    EXPECT_EQ(seen_next, given);
    EXPECT_EQ(marker_next, false);
    EXPECT_EQ(read_bytes(config_path()), pretty(given));
}

// A value handed over while nobody holds the marker is what the next holder
// finds; of two hand-overs before that, the later one counts.
TEST(HandOverFlag, TheLastValueHandedOverLandsAtTheNextLock) {
    // Starts as true so that the first hand-over makes a visible change. copy() must show the
    // handed-over false although nobody has called lock() in between.
    HandOverFlag flag(true);
    flag.hand_over(false);
    EXPECT_FALSE(flag.copy());
    flag.hand_over(true);
    flag.hand_over(false);
    {
        // Of true and then false, the holder finds false. Taking a handed-over value also uses it
        // up: the true written by the holder survives the release, where a leftover false would
        // have replaced it.
        auto held = flag.lock();
        EXPECT_FALSE(*held);
        *held = true;
    }
    // Nothing handed over since: the holder's own value stays.
    EXPECT_TRUE(flag.copy());
}

// The pair of waits Windows can make of a save and a cycle: setting the
// wallpaper announces the change to every top-level window and waits for
// each, the program's own window among them, whose messages the main thread
// serves; the cycle holds random_marker across that call. Here the cycle's
// wallpaper set blocks until a save made on another thread (the main thread's
// part) has returned. Had the save to take random_marker, the two would wait
// on each other until the set's time limit ran out below; the save must
// instead return while the set is still blocked, and its random must still
// win over the cycle's own update of the marker.
TEST_F(SaveConfigTest, ASaveReturnsWhileACyclesWallpaperSetWaitsForIt) {
    // Memory holds random order over two images, the schedule always on.
    state_ = std::make_unique<AppState>(fs::path("/start.png"), [] {
        AppConfig c = default_app_config();
        c.fileTargets = {"/pics/a.png", "/pics/b.png"};
        return c;
    }());
    // setting reports that the cycle is inside its wallpaper call, save_returned lets that call
    // finish. applied needs no lock: the cycle thread fills it, and this thread touches it only
    // after join().
    std::promise<void> setting;
    std::promise<void> save_returned;
    std::shared_future<void> save_done = save_returned.get_future().share();
    std::atomic<bool> set_outlived_the_save{false};
    std::vector<fs::path> applied;

    RotationHooks hooks = real_rotation_hooks();
    // Fixed hooks make the cycle repeatable: the time stands still, the random pick is always
    // index 1, and no current wallpaper is reported. With a.png and b.png in the list, index 1 is
    // b.png.
    hooks.now = [] { return LocalDateTime{Weekday::monday, 1, 12 * 3600, 0}; };
    hooks.pick = [](std::size_t) { return std::size_t{1}; };
    hooks.current = [] { return std::optional<fs::path>(); };
    bool first = true;
    hooks.apply = [&](const fs::path& p) {
        applied.push_back(p);
        // std::exchange gives true on the first call alone, so only that call blocks. The second
        // cycle just records its path; setting the promise a second time would throw.
        if (!std::exchange(first, false)) return;
        setting.set_value();
        // Five seconds is the limit for a save that waits for the marker. The flag then stays
        // false and the check below fails, but the test still ends.
        set_outlived_the_save = save_done.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    };
    std::thread task([&] { run_rotation_cycle(*state_, hooks); });
    // The save starts only when the cycle is inside its wallpaper call, with the marker held.
    setting.get_future().wait();

    AppConfig given = page_record();  // list order, fileTargets empty
    // The given list is empty, so the save takes this one. It equals the list in memory, so both
    // cycles work on the same two images and only the order differs.
    write_bytes(config_path(), "{\"fileTargets\": [\"/pics/a.png\", \"/pics/b.png\"]}");
    auto answer = save(given);
    // Releases the blocked wallpaper call. It has to come before join(), or the cycle would sit
    // out its whole time limit.
    save_returned.set_value();
    task.join();

    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_TRUE(set_outlived_the_save) << "the save waited for the cycle's wallpaper set";
    // The random cycle set the marker; the save, which came during it, wins.
    EXPECT_FALSE(marker());
    EXPECT_TRUE(fired());

    // The cycle the signal starts runs in list order from the first entry,
    // as after a save made between two cycles.
    run_rotation_cycle(*state_, hooks);
    // b.png comes from the random pick of index 1, a.png from the cycle after the save. As pick
    // still returns 1, a.png can only come from list order.
    EXPECT_EQ(applied, (std::vector<fs::path>{"/pics/b.png", "/pics/a.png"}));
}

using SaveConfigDeathTest = SaveConfigTest;

// googletest runs suites whose names end in DeathTest before the others, which is why the fixture
// has a second name here.
TEST_F(SaveConfigDeathTest, NoRegisteredStateIsFatalAfterTheWrite) {
    // save_config is called directly here and not through run(), so the test puts its file layer
    // in place itself.
    ScopedFileLayer scoped(layer_);
    // The call runs in a child process, so its end does not stop the test, and what it does to
    // memory is not seen here. The pattern is anchored at both ends: the message must be all that
    // the child prints to stderr.
    EXPECT_DEATH(save_config([]() -> AppState* { return nullptr; }, page_record()),
                 "^save_config: shared state is not registered\n$");
#ifndef _WIN32
    // The child wrote the file before it found no state. (A Windows child is
    // a new process that runs the test afresh, in a folder of its own.)
    EXPECT_EQ(read_bytes(config_path()), pretty(page_record()));
#endif
}

// ------------------------------------------------------------- argument --

TEST(SaveConfigArgument, ReadsTheRecordFromTheCallsArguments) {
    // Sets every field except endDt and weekly. Those two keep their defaults, which both the
    // nulls in the array form and the missing keys in the object form below must give.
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

    // Only interval is recognised in that row. "Random" differs in case from random and so counts
    // as unknown, which leaves random at its default despite the false.
    AppConfig with_unknown = default_app_config();
    with_unknown.interval = 12;

    struct Row {
        const char* name;
        std::string args;
        AppConfig expected;
    };
    // A record can come as an object or as an array in field order. A short array leaves the
    // remaining fields at their defaults: [5] sets interval alone.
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
    // The first three rows lack a usable "config" member, while the others have one that the
    // record reader refuses. Both kinds get the same prefix in the check below. The texts carry no
    // line or column, since the reader gets a parsed value here. In the last row the first eleven
    // elements would be accepted; the twelfth is one more than the record has fields.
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
    // A mix of accepted and refused input. 18446744073709551615 is 2^64 - 1, the largest u64, and
    // 4294967296 is 2^32, one more than 32 bits can hold. The table does not say which texts pass,
    // only that both readers must agree.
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
        auto from_value = app_config_from_json_value(parsed(text));
        // Has to be an ASSERT: the branches below look at from_text alone and then use both
        // results, which is valid only if both succeeded or both failed.
        ASSERT_EQ(from_text.has_value(), from_value.has_value());
        if (from_text) {
            EXPECT_EQ(*from_text, *from_value);
        } else {
            // Only the messages are compared. The reader of values has no text to point into, so
            // its error must come without a position.
            EXPECT_EQ(from_text.error().message, from_value.error().message);
            EXPECT_FALSE(from_value.error().position.has_value());
        }
    }
}

TEST(InvalidArgumentText, PutsTheKeyTheCommandAndTheErrorInThatOrder) {
    // The argument order differs between the two helpers: key before command here, command before
    // key in missing_key_text. Both are plain strings, so a swap would compile and show only in
    // the text.
    EXPECT_EQ(invalid_argument_text("path", "remove_file_target", "invalid type: null, expected a string"),
              "invalid args `path` for command `remove_file_target`: invalid type: null, expected a string");
    EXPECT_EQ(missing_key_text("add_file_targets", "paths"), "command add_file_targets missing required key paths");
    // "path" is there as a near miss: the lookup must match the whole key "paths" and return the
    // list, not the number 1.
    const json::Value args = parsed("{\"paths\": [\"a\"], \"path\": 1}");
    auto found = find_command_argument("add_file_targets", "paths", args);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(**found, parsed("[\"a\"]"));
}

}  // namespace
}  // namespace kelvane
