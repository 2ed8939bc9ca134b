#include "app/core/file_target_commands.hpp"

#include "app/core/image_files.hpp"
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
using Targets = std::vector<fs::path>;
using Texts = std::vector<std::string>;

const std::string kReplacement = "\xEF\xBF\xBD";  // U+FFFD

Targets paths_of(const Texts& texts) { return Targets(texts.begin(), texts.end()); }

// ------------------------------------------------------------ list helpers --

TEST(RemoveMatchingTargets, RemovesEveryEntryWithExactlyThatText) {
    struct Row {
        const char* name;
        Targets list;
        std::string text;
        Targets expected;
    };
    const Row rows[] = {
        {"every equal entry, the rest closing up", {"/p/a.png", "/p/b.png", "/p/a.png", "/p/c.png"}, "/p/a.png",
         {"/p/b.png", "/p/c.png"}},
        {"no equal entry", {"/p/a.png", "/p/b.png"}, "/p/z.png", {"/p/a.png", "/p/b.png"}},
        {"letter case counts", {"/p/A.png", "/p/a.png"}, "/p/a.png", {"/p/A.png"}},
        {"backslashes do not name a forward-slash entry", {"C:/p/a.png", "C:\\p\\a.png"}, "C:\\p\\a.png",
         {"C:/p/a.png"}},
        {"forward slashes do not name a backslash entry", {"C:/p/a.png", "C:\\p\\a.png"}, "C:/p/a.png",
         {"C:\\p\\a.png"}},
        {"no normalisation of dots or doubled separators", {"/p/./a.png", "/p//a.png", "/p/a.png/"}, "/p/a.png",
         {"/p/./a.png", "/p//a.png", "/p/a.png/"}},
        {"an entry that is not text is named by its text form", {"/p/\xFF.png", "/p/x.png"},
         "/p/" + kReplacement + ".png", {"/p/x.png"}},
        {"an empty list", {}, "/p/a.png", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Targets list = row.list;
        remove_matching_targets(list, row.text);
        EXPECT_EQ(list, row.expected);
    }
}

TEST(FileTargetsAsStrings, GivesEachEntrysTextFormInOrder) {
    const Targets list = {"/p/b.png", "/p/\xE5\xA3\x81.jpg", "/p/\xFF\xFE.png", "C:\\p\\a.png", "/p/b.png"};
    const Texts expected = {"/p/b.png", "/p/\xE5\xA3\x81.jpg", "/p/" + kReplacement + kReplacement + ".png",
                            "C:\\p\\a.png", "/p/b.png"};
    EXPECT_EQ(file_targets_as_strings(list), expected);
    EXPECT_TRUE(file_targets_as_strings({}).empty());
}

TEST(MergeFoundTargets, KeepsTheListAndAppendsNewTextsOnceInFoundOrder) {
    struct Row {
        const char* name;
        Targets list;
        Texts found;
        Targets expected;
    };
    const Row rows[] = {
        {"existing entries keep their place", {"/p/b.png", "/p/a.png"}, {"/p/c.png", "/p/a.png", "/p/d.png", "/p/c.png"},
         {"/p/b.png", "/p/a.png", "/p/c.png", "/p/d.png"}},
        {"into an empty list", {}, {"/p/x.png", "/p/x.png", "/p/y.png", "/p/x.png"}, {"/p/x.png", "/p/y.png"}},
        {"nothing found", {"/p/a.png"}, {}, {"/p/a.png"}},
        {"equal entries already there stay", {"/p/a.png", "/p/a.png"}, {"/p/a.png"}, {"/p/a.png", "/p/a.png"}},
        {"case and separators count", {"/p/A.png"}, {"/p/a.png", "/p\\a.png", "/p/A.png"},
         {"/p/A.png", "/p/a.png", "/p\\a.png"}},
        {"an entry that is not text matches its text form", {"/p/\xFF.png"}, {"/p/" + kReplacement + ".png"},
         {"/p/\xFF.png"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Targets list = row.list;
        merge_found_targets(list, row.found);
        EXPECT_EQ(list, row.expected);
    }
}

// --------------------------------------------------------------- commands --

// A settings folder and, apart from it, a folder of pictures.
class FileTargetTest : public CommandTest {
protected:
    // An empty file at name inside the pictures folder, folders made as
    // needed; gives its path as text.
    std::string picture(const std::string& name) {
        const fs::path p = pics_ / name;
        fs::create_directories(p.parent_path());
        write_bytes(p, "");
        return p.native();
    }
    std::string folder(const std::string& name) {
        const fs::path p = pics_ / name;
        fs::create_directories(p);
        return p.native();
    }
    // The walk's own order for a folder, texts as stored.
    static Texts walk(const std::string& path) {
        Texts out;
        for (const fs::path& p : collect_image_files(path)) out.push_back(p.native());
        return out;
    }

    Expected<Texts, std::string> add(const Texts& paths) {
        return run([&] { return add_file_targets(lookup(), paths); });
    }
    Expected<Texts, std::string> remove(const std::string& path) {
        return run([&] { return remove_file_target(lookup(), path); });
    }

    // A successful call: the file holds stored with the given list, memory
    // is memory_record() with only that list, and the signal fired.
    void expect_list(const Expected<Texts, std::string>& answer, AppConfig stored, const Texts& list) {
        ASSERT_TRUE(answer.has_value()) << answer.error();
        EXPECT_EQ(*answer, list);
        stored.fileTargets = paths_of(list);
        EXPECT_EQ(read_bytes(config_path()), pretty(stored));
        AppConfig expected_memory = memory_record();
        expected_memory.fileTargets = paths_of(list);
        EXPECT_EQ(memory(), expected_memory);
        EXPECT_TRUE(marker());
        EXPECT_TRUE(fired());
        EXPECT_FALSE(fired());
    }

    TempFolder pics_;
};

using AddFileTargetsTest = FileTargetTest;

TEST_F(AddFileTargetsTest, AMissingFileIsCreatedWithTheDefaultRecordAndTheImages) {
    const std::string a = picture("a.png");
    picture("notes.txt");
    const std::string b = picture("sub/b.JPG");
    auto answer = add({a, folder("sub")});
    expect_list(answer, default_app_config(), {a, b});
    EXPECT_EQ(dir_.names(), std::vector<std::string>{"config.json"});
}

TEST_F(AddFileTargetsTest, NoPathsStillWritesAndFires) {
    struct Row {
        const char* name;
        std::optional<std::string> content;  // nothing: no config.json
        AppConfig stored;
        Texts list;
    };
    AppConfig stored = default_app_config();
    stored.interval = 10;
    const Row rows[] = {
        {"no config.json: created with the default record", std::nullopt, default_app_config(), {}},
        {"a stored list: answered unchanged, the file rewritten",
         "{\"interval\": 10, \"fileTargets\": [\"/p/b.png\", \"/p/a.png\"]}", stored, {"/p/b.png", "/p/a.png"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        reset();
        if (row.content) write_bytes(config_path(), *row.content);
        auto answer = add({});
        expect_list(answer, row.stored, row.list);
        EXPECT_EQ(changes_.renames, 1);
    }
}

TEST_F(AddFileTargetsTest, AnImageFoundTwiceIsAddedOnce) {
    const std::string f = folder("f");
    const std::string x = picture("f/x.png");
    const std::string y = picture("f/y.gif");
    const Texts walk_order = walk(f);
    ASSERT_EQ(walk_order.size(), 2u);
    struct Row {
        const char* name;
        Texts paths;
        Texts expected;
    };
    const Row rows[] = {
        {"the same folder twice", {f, f}, walk_order},
        {"a folder and an image inside it", {f, x}, walk_order},
        {"the image before its folder", {x, f}, {x, y}},
        {"the same image twice", {y, y}, {y}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        reset();
        expect_list(add(row.paths), default_app_config(), row.expected);
    }
}

TEST_F(AddFileTargetsTest, OldEntriesComeFirstThenTheNewOnesInTheOrderFound) {
    const std::string a = picture("one/a.png");
    const std::string b = picture("two/b.png");
    picture("two/c.webp");
    picture("two/d.bmp");
    const Texts second = walk(folder("two"));
    ASSERT_EQ(second.size(), 3u);
    write_bytes(config_path(), "{\"fileTargets\": [\"/old/z.png\", \"" + b + "\"]}");

    Texts expected = {"/old/z.png", b, a};
    for (const std::string& t : second) {
        if (t != b) expected.push_back(t);
    }
    expect_list(add({folder("one"), folder("two")}), default_app_config(), expected);
}

TEST_F(AddFileTargetsTest, CaseAndSeparatorVariantsAreEntriesOfTheirOwn) {
    const std::string shot = picture("shot.png");
    const std::string upper = pics_.path().native() + "/SHOT.png";
    const std::string doubled = pics_.path().native() + "//shot.png";
    write_bytes(config_path(), "{\"fileTargets\": [\"" + upper + "\"]}");
    expect_list(add({shot, doubled}), default_app_config(), {upper, shot, doubled});

    // Removing one removes exactly that text.
    expect_list(remove(shot), default_app_config(), {upper, doubled});
}

TEST_F(AddFileTargetsTest, AHandEditedIntervalIsWrittenBackWhileMemoryKeepsItsOwn) {
    write_bytes(config_path(), "{\"interval\": 5, \"random\": false, \"fileTargets\": []}");
    const std::string a = picture("a.png");
    AppConfig stored = default_app_config();
    stored.interval = 5;
    stored.random = false;
    // expect_list checks memory is memory_record() (interval 45, random on)
    // with only the list replaced.
    expect_list(add({a}), stored, {a});
}

TEST_F(AddFileTargetsTest, PathsThatNameNothingOrNoImageAddNothing) {
    write_bytes(config_path(), "{\"fileTargets\": [\"/p/a.png\"]}");
    const Texts paths = {pics_.path().native() + "/missing.png", picture("notes.txt"), folder("empty"), "",
                         picture("a.png.txt")};
    expect_list(add(paths), default_app_config(), {"/p/a.png"});
}

TEST_F(AddFileTargetsTest, ANameThatIsNotTextIsStoredWithTheReplacementCharacter) {
    picture("bad\xFF.png");
    const std::string stored_text = pics_.path().native() + "/bad" + kReplacement + ".png";
    expect_list(add({pics_.path().native()}), default_app_config(), {stored_text});
    EXPECT_NE(read_bytes(config_path()).find("/bad" + kReplacement + ".png\""), std::string::npos);
    EXPECT_EQ(memory().fileTargets.at(0).native(), stored_text);

    // Found again, its text form equals the stored entry.
    expect_list(add({pics_.path().native()}), default_app_config(), {stored_text});
}

using RemoveFileTargetTest = FileTargetTest;

TEST_F(RemoveFileTargetTest, RemovesEveryEqualEntryAndNoOther) {
    write_bytes(config_path(),
                "{\"interval\": 7, \"fileTargets\": [\"/p/a.png\", \"/p/A.png\", \"/p/a.png\", "
                "\"C:\\\\p\\\\a.png\", \"C:/p/a.png\", \"/p/b.png\"]}");
    AppConfig stored = default_app_config();
    stored.interval = 7;
    expect_list(remove("/p/a.png"), stored, {"/p/A.png", "C:\\p\\a.png", "C:/p/a.png", "/p/b.png"});
    expect_list(remove("C:\\p\\a.png"), stored, {"/p/A.png", "C:/p/a.png", "/p/b.png"});
    // No equal entry: the call still succeeds, writes and fires.
    expect_list(remove("/p/zzz.png"), stored, {"/p/A.png", "C:/p/a.png", "/p/b.png"});
}

TEST_F(RemoveFileTargetTest, AMissingFileIsCreatedWithTheDefaultRecordAndMemorysListEmptied) {
    expect_list(remove("/mem/old-a.png"), default_app_config(), {});
    EXPECT_EQ(dir_.names(), std::vector<std::string>{"config.json"});
}

// Every failure, through both commands: the answer, the file as it was,
// memory untouched, no signal.
TEST_F(FileTargetTest, FailuresAnswerTheirTextAndChangeNothing) {
    const std::string stored = "{\"interval\": 5, \"fileTargets\": [\"/p/a.png\"]}";
    struct Row {
        const char* name;
        std::function<void()> setup;
        std::string answer;
        bool reaches_the_write;
    };
    const Row rows[] = {
        {"not JSON", [&] { write_bytes(config_path(), "{\"fileTargets\": [\"/p/a.png\"}"); },
         "parse error: expected `,` or `]` at line 1 column 28", false},
        {"not a record", [&] { write_bytes(config_path(), "{\"fileTargets\": null}"); },
         "parse error: invalid type: null, expected a sequence at line 1 column 20", false},
        {"a key given twice", [&] { write_bytes(config_path(), "{\"interval\": 5, \"interval\": 6}"); },
         "parse error: duplicate field `interval` at line 1 column 26", false},
        {"not UTF-8", [&] { write_bytes(config_path(), "{\"fileTargets\": [\"/p/\xE9.png\"]}"); },
         "read error: stream did not contain valid UTF-8", false},
        {"a folder named config.json", [&] { fs::create_directory(config_path()); },
         "read error: Is a directory (os error 21)", false},
        {"cannot be examined",
         [&] {
             write_bytes(config_path(), stored);
             layer_.examine_path = [](const fs::path&) -> Expected<FileInfo, FileError> {
                 return unexpected(os_error(EACCES));
             };
         },
         "read error: Permission denied (os error 13)", false},
        {"read fails",
         [&] {
             write_bytes(config_path(), stored);
             layer_.read_whole_file = [](const fs::path&) -> Expected<std::string, FileError> {
                 return unexpected(os_error(EIO));
             };
         },
         "read error: Input/output error (os error 5)", false},
        {"the disk fills",
         [&] {
             write_bytes(config_path(), stored);
             layer_.write_all = [inner = layer_.write_all](FileHandle h,
                                                           std::string_view data) -> Expected<void, FileError> {
                 inner(h, data.substr(0, 10));
                 return unexpected(os_error(ENOSPC));
             };
         },
         "write error: No space left on device (os error 28)", true},
        {"the replacement is refused",
         [&] {
             write_bytes(config_path(), stored);
             layer_.rename_replace = [](const fs::path&, const fs::path&) -> Expected<void, FileError> {
                 return unexpected(os_error(EROFS));
             };
         },
         "write error: Read-only file system (os error 30)", true},
        {"no executable path",
         [&] {
             write_bytes(config_path(), stored);
             layer_.executable_path = []() -> Expected<fs::path, std::string> {
                 return unexpected(std::string("No such file or directory (os error 2)"));
             };
         },
         "No such file or directory (os error 2)", false},
        {"no parent folder",
         [&] {
             write_bytes(config_path(), stored);
             layer_.executable_path = [] { return Expected<fs::path, std::string>(fs::path("kelvane")); };
         },
         "failed to get exe dir", false},
    };
    const std::string image = picture("new.png");
    const std::function<Expected<Texts, std::string>()> commands[] = {
        [&] { return add({image}); },
        [&] { return remove("/p/a.png"); },
    };
    for (const Row& row : rows) {
        for (std::size_t c = 0; c < std::size(commands); ++c) {
            SCOPED_TRACE(std::string(row.name) + (c == 0 ? ", add" : ", remove"));
            reset();
            row.setup();
            const bool regular = fs::is_regular_file(config_path());
            const std::string before = regular ? read_bytes(config_path()) : "";
            auto answer = commands[c]();
            ASSERT_FALSE(answer.has_value());
            EXPECT_EQ(answer.error(), row.answer);
            if (regular) {
                EXPECT_EQ(read_bytes(config_path()), before);
            } else {
                EXPECT_TRUE(fs::is_directory(config_path()));
            }
            if (!row.reaches_the_write) {
                EXPECT_EQ(changes_.total(), 0);
            }
            // No temporary file is left behind.
            EXPECT_EQ(dir_.names(), std::vector<std::string>{"config.json"});
            expect_state_untouched();
        }
    }
}

TEST_F(FileTargetTest, RealPermissionsAreReadAndWriteErrors) {
    if (running_as_root()) GTEST_SKIP() << "permission bits do not bind root; the layer rows cover this";
    const std::string stored = "{\"fileTargets\": [\"/p/a.png\"]}";
    write_bytes(config_path(), stored);

    ::chmod(config_path().c_str(), 0000);
    auto unreadable = remove("/p/a.png");
    ::chmod(config_path().c_str(), 0644);
    ASSERT_FALSE(unreadable.has_value());
    EXPECT_EQ(unreadable.error(), "read error: Permission denied (os error 13)");

    ::chmod(dir_.path().c_str(), 0600);
    auto hidden = remove("/p/a.png");
    ::chmod(dir_.path().c_str(), 0700);
    ASSERT_FALSE(hidden.has_value());
    EXPECT_EQ(hidden.error(), "read error: Permission denied (os error 13)");

    ::chmod(config_path().c_str(), 0444);
    auto read_only = remove("/p/a.png");
    ::chmod(config_path().c_str(), 0644);
    ASSERT_FALSE(read_only.has_value());
    EXPECT_EQ(read_only.error(), "write error: Permission denied (os error 13)");

    EXPECT_EQ(read_bytes(config_path()), stored);
    expect_state_untouched();
}

// The signal comes after the new list is in place and under its lock: while
// a rotation cycle holds current_config there is no signal, and the cycle
// that the signal wakes copies the new list.
TEST_F(FileTargetTest, TheSignalFollowsTheNewListInMemory) {
    const std::string a = picture("a.png");
    std::promise<void> held;
    std::atomic<bool> released{false};
    std::atomic<bool> fired_while_held{false};
    std::optional<Targets> seen_after_wake;

    std::thread cycle([&] {
        {
            auto config = state_->current_config.lock();
            held.set_value();
            for (int i = 0; i < 500 && !fs::exists(config_path()); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            fired_while_held = state_->config_changed.consume();
            released = true;
        }
        if (platform::wait_for_wake_or_timeout(state_->config_changed, std::chrono::seconds(10)) ==
            platform::WaitEnd::wake) {
            seen_after_wake = state_->current_config.copy().fileTargets;
        }
    });
    held.get_future().wait();
    auto answer = add({a});
    EXPECT_TRUE(released) << "the command did not wait for current_config";
    cycle.join();

    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_FALSE(fired_while_held);
    ASSERT_TRUE(seen_after_wake.has_value()) << "the signal did not fire";
    EXPECT_EQ(*seen_after_wake, Targets{a});
}

using FileTargetDeathTest = FileTargetTest;

TEST_F(FileTargetDeathTest, NoRegisteredStateIsFatalAfterTheWrite) {
    ScopedFileLayer scoped(layer_);
    const StateLookup none = []() -> AppState* { return nullptr; };
    EXPECT_DEATH(add_file_targets(none, {}), "^add_file_targets: shared state is not registered\n$");
    EXPECT_EQ(read_bytes(config_path()), pretty(default_app_config()));
    EXPECT_DEATH(remove_file_target(none, "/p/a.png"), "^remove_file_target: shared state is not registered\n$");
}

}  // namespace
}  // namespace kelvane
