/*
 * Checks start-up loading of config.json by running load_config_or_default() against temporary
 * folders and comparing the stderr text, the returned record and what is left on disk. The fixture
 * builds a file layer that reports an executable inside its folder and attaches a change counter
 * to it. A test then prepares the folder or swaps functions in the layer, and load() installs the
 * layer for one call and gathers the results. Where a test resets the counter, it does so after
 * preparing its files and just before the load, so the count belongs to that load.
 */
#include "app/core/config_load.hpp"

#include "app/core/config_file.hpp"
#include "tests/core/file_test_support.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <optional>

namespace kelvane {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;

struct LoadResult {
    AppConfig config;
    std::string err;  // everything written to the standard error stream
};

// The program's executable sits in a folder of the test's own; the load is
// run through a layer the test may alter.
class LoadTest : public ::testing::Test {
protected:
    // layer_ is initialised from dir_.path(), so dir_ has to stay declared before it. The counter
    // is attached in the constructor body, when changes_ already exists.
    LoadTest() : layer_(layer_with_exe_in(dir_.path())) { count_changes(layer_, changes_); }

    fs::path config_path() const { return dir_ / "config.json"; }

    LoadResult load() {
        // The layer is in force from here until load() returns, so a test has to make its changes
        // to layer_ before calling load().
        ScopedFileLayer scoped(layer_);
        ::testing::internal::CaptureStderr();
        AppConfig config = load_config_or_default();
        // Braced initialisers run left to right: the record is moved out first, then the capture
        // is ended. GoogleTest permits one stderr capture at a time, so it must end here before a
        // test can call load() again.
        return {std::move(config), ::testing::internal::GetCapturedStderr()};
    }

    // An old modification time, so that any rewrite would show.
    void age(const fs::path& p) {
        std::error_code ec;
        // Moves the time back 175,200 hours, about twenty years, so a rewrite cannot hide behind a
        // coarse file system clock. A failed ASSERT_FALSE below leaves this helper but not the
        // calling test.
        fs::last_write_time(p, fs::last_write_time(p) - std::chrono::hours(24 * 365 * 20), ec);
        ASSERT_FALSE(ec) << ec.message();
    }
    static std::int64_t mtime_ns(const fs::path& p) {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(fs::last_write_time(p).time_since_epoch()).count();
    }

    // Declared first because layer_ is built from its path; members are destroyed in reverse, so
    // the folder also outlives the layer and the counter.
    TempFolder dir_;
    FileLayer layer_;
    ChangeCounter changes_;
};

TEST_F(LoadTest, DefaultTextIsTheWritersOutput) {
    // The fixed size pins the constant on its own. Without it, a change made to both the constant
    // and the writer would still pass the comparison below.
    EXPECT_EQ(kDefaultText.size(), 238u);
    EXPECT_EQ(*config_to_pretty_json(default_app_config()), kDefaultText);
}

TEST_F(LoadTest, AMissingFileIsCreatedWithTheDefaultRecord) {
    const LoadResult first = load();
    // The line is expected even though the file is then created successfully; it reports that the
    // file was absent, not that creating it failed.
    EXPECT_EQ(first.err, kMissingLine);
    EXPECT_EQ(first.config, default_app_config());
    EXPECT_EQ(read_bytes(config_path()), kDefaultText);
    EXPECT_EQ(dir_.names(), std::vector<std::string>{"config.json"});

    // The next start finds it and prints nothing.
    const LoadResult second = load();
    EXPECT_EQ(second.err, "");
    EXPECT_EQ(second.config, default_app_config());
    EXPECT_EQ(read_bytes(config_path()), kDefaultText);
}

TEST_F(LoadTest, AFolderThatRefusesNewFilesPrintsTheLineEveryTime) {
    // Replaces just the creation step, so looking for config.json still works on the real folder
    // and finds nothing.
    layer_.create_new_file = [](const fs::path&, std::uint32_t) -> Expected<FileHandle, FileError> {
        return unexpected(access_denied_error().error());
    };
    // The first start leaves nothing behind, so the second meets the same empty folder and must
    // print the same line again.
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        const LoadResult result = load();
        EXPECT_EQ(result.err, kMissingLine);
        EXPECT_EQ(result.config, default_app_config());
        EXPECT_TRUE(dir_.names().empty());
    }
}

#ifndef _WIN32
TEST_F(LoadTest, ARealReadOnlyFolderPrintsTheLineEveryTime) {
    if (running_as_root()) GTEST_SKIP() << "permission bits do not bind root; the layer test covers this";
    ::chmod(dir_.path().c_str(), 0555);
    // Mode 0555 still lets the folder be listed and searched, so the missing file is recognised as
    // missing and just its creation is refused.
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        const LoadResult result = load();
        EXPECT_EQ(result.err, kMissingLine);
        EXPECT_EQ(result.config, default_app_config());
        EXPECT_TRUE(dir_.names().empty());
    }
}
#endif

TEST_F(LoadTest, ADiskThatFillsWhileCreatingLeavesNoFile) {
    // The init capture copies the earlier function before the assignment replaces it. Reading
    // layer_.write_all inside the lambda instead would make it call itself without end.
    layer_.write_all = [inner = layer_.write_all](FileHandle h, std::string_view data) -> Expected<void, FileError> {
        // The first bytes land, then the disk is full whatever they gave.
        (void)inner(h, data.substr(0, 100));
        return unexpected(disk_full_error().error());
    };
    const LoadResult result = load();
    EXPECT_EQ(result.err, kMissingLine);
    EXPECT_EQ(result.config, default_app_config());
    // A first write of the 238-byte default text would put 100 bytes on disk. If that fragment
    // stayed as config.json, the next start would find broken JSON instead of a missing file.
    EXPECT_TRUE(dir_.names().empty());
}

#ifndef _WIN32
TEST_F(LoadTest, ADanglingLinkGetsItsTargetCreated) {
    fs::create_directory(dir_ / "store");
    // A relative link target is resolved from the folder that holds the link, so this points to
    // real.json in the store folder made above, which does not contain it yet.
    fs::create_symlink("store/real.json", config_path());
    const LoadResult result = load();
    EXPECT_EQ(result.err, kMissingLine);
    EXPECT_EQ(read_bytes(dir_ / "store" / "real.json"), kDefaultText);
    // symlink_status() looks at the link itself. The check fails if creation replaced the link
    // with a regular file instead of writing through it.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(config_path())));
}
#endif

// Contents that cannot be used: one line each, the default record, and the
// file exactly as it was.
TEST_F(LoadTest, AnUnusableFileIsReportedAndLeftAlone) {
    struct Row {
        const char* name;
        std::string content;
        std::string line;
    };
    const Row rows[] = {
        {"empty", "", "failed to parse config.json: EOF while parsing a value at line 1 column 0\n"},
        {"Shift_JIS text", "{\"startDt\": \"\x93\xFA\x96\x7B\"}",
         "failed to read config.json: stream did not contain valid UTF-8\n"},
        {"a repeated key",
         "{\n  \"fileTargets\": [\n    \"/home/u/a.png\"\n  ],\n  \"random\": true,\n  \"random\": false\n}",
         "failed to parse config.json: duplicate field `random` at line 6 column 10\n"},
        {"byte-order mark", "\xEF\xBB\xBF{}", "failed to parse config.json: expected value at line 1 column 1\n"},
        {"null interval", "{\"interval\": null}",
         "failed to parse config.json: invalid type: null, expected u64 at line 1 column 17\n"},
        {"trailing comma", "{\"interval\": 5,}", "failed to parse config.json: trailing comma at line 1 column 16\n"},
        {"not a record", "null",
         "failed to parse config.json: invalid type: null, expected struct AppConfig at line 1 column 4\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        write_bytes(config_path(), row.content);
        // Ageing has to follow the write, which sets a fresh modification time, and come before
        // the reading that is kept for comparison.
        age(config_path());
        const std::int64_t before = mtime_ns(config_path());
        changes_ = {};

        const LoadResult result = load();
        EXPECT_EQ(result.err, row.line);
        EXPECT_EQ(result.config, default_app_config());
        EXPECT_EQ(read_bytes(config_path()), row.content);
        EXPECT_EQ(mtime_ns(config_path()), before);
        EXPECT_EQ(changes_.total(), 0);
        EXPECT_EQ(dir_.names(), std::vector<std::string>{"config.json"});
    }
}

#ifndef _WIN32
// A start must neither wait for a FIFO's writer nor read a device without
// end: each load runs in a child with a deadline and a memory limit, so the
// fault fails the test instead of stalling it or filling the memory.
TEST_F(LoadTest, APipeOrADeviceIsAReadFailureAtOnce) {
    struct Row {
        const char* name;
        std::string fifo;  // a FIFO to make first, or nothing
        std::string link;  // where config.json links to, or nothing
    };
    // With both fields set, config.json is a link to a FIFO beside it; with just one set, it is
    // the FIFO itself or a link to a device.
    const Row rows[] = {
        {"config.json is a FIFO", "config.json", ""},
        {"link to a FIFO", "pipe", "pipe"},
        {"link to /dev/zero", "", "/dev/zero"},
        {"link to /dev/null", "", "/dev/null"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new folder and layer per row keep a FIFO or link from one row out of the next. The
        // fixture's own folder and counter take no part here.
        TempFolder dir;
        FileLayer layer = layer_with_exe_in(dir.path());
        if (!row.fifo.empty()) {
            ASSERT_EQ(::mkfifo((dir / row.fifo).c_str(), 0644), 0);
        }
        if (!row.link.empty()) fs::create_symlink(row.link, dir / "config.json");
        // The callback's result becomes the child's exit code: 0 for the default record, 3 for a
        // different one. The record itself stays in the child, so it has to be compared there.
        const ChildRun run = run_in_child([&] {
            ScopedFileLayer scoped(layer);
            return load_config_or_default() == default_app_config() ? 0 : 3;
        });
        EXPECT_TRUE(run.finished) << testing::PrintToString(run);
        EXPECT_EQ(run.exit_code, 0) << testing::PrintToString(run);
        // The wording matters for /dev/null: reading it yields no bytes, which would otherwise
        // give the parse error of an empty file. This message shows that the kind of file was
        // checked instead.
        EXPECT_EQ(run.output, "failed to read config.json: not a regular file\n");
        if (!row.fifo.empty()) {
            EXPECT_TRUE(S_ISFIFO(lstat_of(dir / row.fifo).st_mode));
        }
        if (!row.link.empty()) {
            EXPECT_EQ(fs::read_symlink(dir / "config.json"), fs::path(row.link));
        }
        // The bool adds one when the row made both a FIFO and a link. "link to a FIFO" therefore
        // expects 2 names and the other rows 1, which also rules out stray temporary files.
        EXPECT_EQ(dir.names().size(), 1u + (!row.fifo.empty() && !row.link.empty()));
    }
    // Follows the loads that went through a link to this device: it must not have been replaced by
    // a regular file.
    EXPECT_TRUE(S_ISCHR(stat_of("/dev/null").st_mode));
}
#endif

// Copies that earlier saves left when they were cut short go first, whatever
// config.json holds; what merely shares their name and is no regular file
// stays.
TEST_F(LoadTest, LeftoversOfEarlierSavesAreRemovedFirst) {
    struct Row {
        const char* name;
        // An empty optional and an empty string are different cases: the first leads to the
        // defaults being created, the second to a parse error with the file kept empty.
        std::optional<std::string> content;  // nothing: no config.json
        std::string line;
    };
    const Row rows[] = {
        {"no config.json", std::nullopt, kMissingLine},
        {"a valid config.json", std::string("{\"interval\": 30}"), ""},
        {"an empty config.json", std::string(), "failed to parse config.json: EOF while parsing a value at line 1 column 0\n"},
    };
    const std::string leftover = ".config.json.0123456789abcdef.tmp";
    // Has the same shape as the leftover's name, with 16 hexadecimal digits, so the name alone
    // cannot tell them apart; being a folder is what must save it.
    const std::string folder = ".config.json.00000000000000aa.tmp";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The rows share dir_, and the previous one leaves its folder and config.json behind.
        // remove_all() is needed because one of these entries is a folder.
        for (const std::string& name : dir_.names()) fs::remove_all(dir_ / name);
        if (row.content) write_bytes(config_path(), *row.content);
        write_bytes(dir_ / leftover, "{\n  \"interval\": 6");
        fs::create_directory(dir_ / folder);
        changes_ = {};

        const LoadResult result = load();
        EXPECT_EQ(result.err, row.line);
        // The dot sorts before the letter c, so the folder is listed first.
        EXPECT_EQ(dir_.names(), (std::vector<std::string>{folder, "config.json"}));
        // The single removal is the leftover file; the folder of the same pattern must not add to
        // the count.
        EXPECT_EQ(changes_.removes, 1);
        EXPECT_EQ(read_bytes(config_path()), row.content ? *row.content : std::string(kDefaultText));
    }
}

TEST_F(LoadTest, AFolderNamedConfigJsonIsAReadFailure) {
    fs::create_directory(config_path());
    const LoadResult result = load();
    EXPECT_EQ(result.err, "failed to read config.json: " + is_a_folder_error().text + "\n");
    EXPECT_EQ(result.config, default_app_config());
    EXPECT_TRUE(fs::is_directory(config_path()));
    EXPECT_EQ(changes_.total(), 0);
}

// A file that is there but cannot be examined or read is never taken for a
// missing one, so it is never replaced by the defaults.
TEST_F(LoadTest, AFileThatCannotBeExaminedOrReadIsLeftAlone) {
    // Selects which layer function is made to fail: the one that looks at the path, or the one
    // that reads the content after the look has succeeded.
    enum class Step { examine, read };
    struct Row {
        const char* name;
        Step step;
        SystemError failure;
    };
    const Row rows[] = {
        {"examine refused", Step::examine, access_denied_error()},
        {"examine fails", Step::examine, io_error()},
#ifdef _WIN32
        {"examine meets a file in use", Step::examine, windows_error(ERROR_SHARING_VIOLATION)},
#else
        {"examine loops", Step::examine, {ELOOP, "Too many levels of symbolic links (os error 40)"}},
#endif
        {"read refused", Step::read, access_denied_error()},
        {"read fails", Step::read, io_error()},
        // Even a read that claims the file has gone is a read failure: the
        // file was there a moment ago.
        {"read finds nothing", Step::read, not_found_error()},
    };
    const std::string content = "{\"fileTargets\": [\"/home/u/a.png\"]}";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        write_bytes(config_path(), content);
        changes_ = {};
        // Taken after the counter was attached, so restoring it keeps the counting. Without the
        // restore, a failing examine step from an earlier row would still be in place for the
        // "read refused" row and mask the read failure it is meant to produce.
        FileLayer saved = layer_;
        if (row.step == Step::examine) {
            // Capturing row by reference is sound because layer_ is put back within the same
            // iteration, before row goes out of scope.
            layer_.examine_path = [&row](const fs::path&) -> Expected<FileInfo, FileError> {
                return unexpected(row.failure.error());
            };
        } else {
            layer_.read_whole_file = [&row](const fs::path&) -> Expected<std::string, FileError> {
                return unexpected(row.failure.error());
            };
        }
        const LoadResult result = load();
        layer_ = saved;
        EXPECT_EQ(result.err, "failed to read config.json: " + row.failure.text + "\n");
        EXPECT_EQ(result.config, default_app_config());
        EXPECT_EQ(read_bytes(config_path()), content);
        EXPECT_EQ(changes_.total(), 0);
    }
}

#ifdef _WIN32
// Another program holds the file open and lets nobody read it: a read
// failure like any other, and the file is left as it is.
TEST_F(LoadTest, AFileLockedByAnotherProgramIsAReadFailure) {
    const std::string content = "{\"interval\": 5}";
    write_bytes(config_path(), content);
    // A share mode of 0 refuses other opens until the handle is closed, so the file has to be
    // written before this call.
    const HANDLE held = CreateFileW(config_path().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const LoadResult locked = load();
    // Must come before read_bytes() below, which the lock would refuse just as it refuses the
    // load.
    CloseHandle(held);
    EXPECT_EQ(locked.err, "failed to read config.json: " + windows_error(ERROR_SHARING_VIOLATION).text + "\n");
    EXPECT_EQ(locked.config, default_app_config());
    EXPECT_EQ(read_bytes(config_path()), content);
    EXPECT_EQ(changes_.total(), 0);
}
#else
TEST_F(LoadTest, RealPermissionFailuresAreReadFailures) {
    if (running_as_root()) GTEST_SKIP() << "permission bits do not bind root; the layer test covers this";
    const std::string content = "{\"interval\": 5}";
    write_bytes(config_path(), content);

    ::chmod(config_path().c_str(), 0000);
    // The mode is put back right after this load, so that the second failure below can come from
    // the folder alone.
    LoadResult unreadable = load();
    ::chmod(config_path().c_str(), 0644);
    EXPECT_EQ(unreadable.err, "failed to read config.json: Permission denied (os error 13)\n");
    EXPECT_EQ(unreadable.config, default_app_config());

    // A folder that cannot be searched hides whether the file exists.
    ::chmod(dir_.path().c_str(), 0600);
    // Mode 0600 lacks the search bit, so looking up a name inside fails with a permission error
    // rather than "not found". Taking that for a missing file would bring out the wrong message.
    // The mode is restored afterwards so that the content can be read back.
    LoadResult hidden = load();
    ::chmod(dir_.path().c_str(), 0700);
    EXPECT_EQ(hidden.err, "failed to read config.json: Permission denied (os error 13)\n");
    EXPECT_EQ(hidden.config, default_app_config());
    EXPECT_EQ(read_bytes(config_path()), content);
    // The counter is not reset between the two loads, so zero covers both of them.
    EXPECT_EQ(changes_.total(), 0);
}
#endif

TEST_F(LoadTest, AValidFileIsLoadedAndNeverRewritten) {
    // Starting from the defaults means that fields the rows leave out, or give as null in the
    // array form, are expected to keep their default values.
    AppConfig expected = default_app_config();
    expected.interval = 30;
    expected.startDt = "09:00";
    expected.weekly = std::vector<std::string>{"mon", "fri"};
    expected.fileTargets = {utf8_path("/home/u/a.png"), utf8_path("/home/u/\xE5\xA3\x81.jpg")};
    expected.random = false;
    expected.windowWidth = 800;

    struct Row {
        const char* name;
        std::string content;
    };
    const Row rows[] = {
        {"extra keys", "{\"interval\": 30, \"theme\": {\"dark\": [1, 2]}, \"startDt\": \"09:00\", "
                       "\"weekly\": [\"mon\", \"fri\"], \"fileTargets\": [\"/home/u/a.png\", "
                       "\"/home/u/\xE5\xA3\x81.jpg\"], \"random\": false, \"windowWidth\": 800, \"extra\": null}"},
        {"other order and compact", "{\"windowWidth\":800,\"random\":false,\"fileTargets\":[\"/home/u/a.png\","
                                    "\"/home/u/\xE5\xA3\x81.jpg\"],\"weekly\":[\"mon\",\"fri\"],"
                                    "\"startDt\":\"09:00\",\"interval\":30}"},
        {"tabs, carriage returns and a final line feed",
         "{\r\n\t\"interval\": 30,\r\n\t\"startDt\": \"09:00\",\r\n\t\"weekly\": [\"mon\", \"fri\"],\r\n"
         "\t\"fileTargets\": [\"/home/u/a.png\", \"/home/u/\\u58c1.jpg\"],\r\n\t\"random\": false,\r\n"
         "\t\"windowWidth\": 800\r\n}\n"},
        {"array form", "[30, \"09:00\", null, [\"mon\", \"fri\"], null, null, [\"/home/u/a.png\", "
                       "\"/home/u/\xE5\xA3\x81.jpg\"], false, 800]"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        write_bytes(config_path(), row.content);
        age(config_path());
        const std::int64_t before = mtime_ns(config_path());
        changes_ = {};

        const LoadResult result = load();
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.config, expected);
        EXPECT_EQ(read_bytes(config_path()), row.content);
        EXPECT_EQ(mtime_ns(config_path()), before);
        EXPECT_EQ(changes_.total(), 0);
    }
}

// Without a settings path the program cannot start.
using LoadDeathTest = LoadTest;

// TEST_F takes the suite name from the fixture name, so the alias gives these tests a name ending
// in DeathTest without a second fixture. GoogleTest runs suites named that way before the others.
TEST_F(LoadDeathTest, NoExecutablePathStopsStartUp) {
    layer_.executable_path = []() -> Expected<fs::path, std::string> {
        return unexpected(std::string("Permission denied (os error 13)"));
    };
    // The layer is installed directly instead of through load(): EXPECT_EXIT runs the call in a
    // child process and collects that child's stderr itself.
    ScopedFileLayer scoped(layer_);
    // The pattern may match a part of the output, so the anchors are what demand this one line and
    // nothing around it. The parentheses are escaped because they are special in a regular
    // expression.
    EXPECT_EXIT(load_config_or_default(), ::testing::ExitedWithCode(1),
                "^failed to get current_exe: Permission denied \\(os error 13\\)\n$");
    EXPECT_TRUE(dir_.names().empty());
}

TEST_F(LoadDeathTest, AnExecutablePathWithoutFolderStopsStartUp) {
    // In std::filesystem the parent of "/" is "/" again, not an empty path, so checking for an
    // empty parent_path() would not detect this case.
    layer_.executable_path = []() -> Expected<fs::path, std::string> { return fs::path("/"); };
    ScopedFileLayer scoped(layer_);
    EXPECT_EXIT(load_config_or_default(), ::testing::ExitedWithCode(1), "^failed to get exe dir\n$");
}

}  // namespace
}  // namespace kelvane
