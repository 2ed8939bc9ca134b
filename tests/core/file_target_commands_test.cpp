/*
 * Checks the functions that edit the list of wallpaper files, first the plain list helpers and
 * then the add and remove commands as a whole. A command reads config.json, edits the list found
 * there, replaces the file through the file layer, puts the new list in memory and raises the
 * change signal; expect_list checks those results together after a success. Failure tests swap
 * single functions of layer_ or spoil the real file, then check that file, memory and signal are
 * as before. Tests that loop over rows and change layer_ or the stored record call reset() first
 * in each round, and only then write a file or replace a layer function, because reset() puts both
 * back.
 */
#include "app/core/file_target_commands.hpp"

#include "app/core/image_files.hpp"
#include "app/core/settings_commands.hpp"
#include "app/core/wallpaper.hpp"
#include "tests/core/command_test_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <thread>

namespace kelvane {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;
using Targets = FileTargets;
using Texts = std::vector<std::string>;

const std::string kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// A hand-written config.json holding only this list (Windows paths carry
// backslashes, which JSON doubles).
std::string file_with_list(const Texts& list) {
    std::string text = "{\"fileTargets\": [";
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i > 0) text += ", ";
        text += '"';
        for (const char c : list[i]) {
            // Only backslashes and quotes are escaped, so C:\p becomes C:\\p in the file. A
            // control character would pass through bare and make the JSON invalid, so the texts
            // given here must hold none.
            if (c == '\\' || c == '"') text += '\\';
            text += c;
        }
        text += '"';
    }
    return text + "]}";
}

Targets paths_of(const Texts& texts) {
    Targets out;
    // utf8_path is used because the path constructor need not read a narrow string as UTF-8 on
    // Windows.
    for (const std::string& text : texts) out.push_back(utf8_path(text));
    return out;
}

// ------------------------------------------------------------ list helpers --

TEST(RemoveMatchingTargets, RemovesEveryEntryWithExactlyThatText) {
    struct Row {
        const char* name;
        Targets list;
        std::string text;
        Targets expected;
    };
    // Comparison is by text alone: two spellings that the system would open as one file are still
    // two entries. In the first row the list a, b, a, c loses both a entries and keeps b, c in
    // their old order.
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
        {"an entry that is not text is named by its text form", {path_with_invalid_text("/p/", ".png"), "/p/x.png"},
         "/p/" + kReplacement + ".png", {"/p/x.png"}},
        {"an empty list", {}, "/p/a.png", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The helper edits the list in place and the rows are const, so each round works on a
        // copy.
        Targets list = row.list;
        remove_matching_targets(list, row.text);
        EXPECT_EQ(list, row.expected);
    }
}

TEST(FileTargetsAsStrings, GivesEachEntrysTextFormInOrder) {
#ifdef _WIN32
    // Two unpaired surrogates, a low one before a high one.
    const fs::path two_not_text(std::wstring(L"/p/") + wchar_t(0xDC00) + wchar_t(0xD800) + L".png");
#else
    // Neither byte can occur in UTF-8, and each gets a replacement character of its own, so the
    // expected text holds two of them. The dot after the second escape ends it; a hex digit there
    // would be read as part of the escape.
    const fs::path two_not_text("/p/\xFF\xFE.png");
#endif
    // The list holds /p/b.png at both ends to show that the conversion neither sorts nor drops
    // duplicates.
    const Targets list = {"/p/b.png", utf8_path("/p/\xE5\xA3\x81.jpg"), two_not_text, "C:\\p\\a.png", "/p/b.png"};
    const Texts expected = {"/p/b.png", "/p/\xE5\xA3\x81.jpg", "/p/" + kReplacement + kReplacement + ".png",
                            "C:\\p\\a.png", "/p/b.png"};
    EXPECT_EQ(file_targets_as_strings(list), expected);
    EXPECT_TRUE(file_targets_as_strings({}).empty());
}

TEST(MergeFoundTargets, KeepsTheListAndAppendsNewTextsOnceInFoundOrder) {
    struct Row {
        const char* name;
        Targets list;
        Targets found;
        Targets expected;
    };
    const fs::path not_text = path_with_invalid_text("/p/", ".png");
    // This is a valid path that really contains U+FFFD. It differs from not_text as a path but has
    // the same text form, and the last two rows use the pair to show that merging compares text
    // forms and keeps whichever path was in the list first.
    const fs::path replaced = utf8_path("/p/" + kReplacement + ".png");
    // Traced for the first row: the list is b, a and the found paths are c, a, d, c. c is
    // appended, a is already there, d is appended, and the second c now matches the one just
    // added, giving b, a, c, d. Duplicates already in the list are left alone; only found paths
    // are held back.
    const Row rows[] = {
        {"existing entries keep their place", {"/p/b.png", "/p/a.png"}, {"/p/c.png", "/p/a.png", "/p/d.png", "/p/c.png"},
         {"/p/b.png", "/p/a.png", "/p/c.png", "/p/d.png"}},
        {"into an empty list", {}, {"/p/x.png", "/p/x.png", "/p/y.png", "/p/x.png"}, {"/p/x.png", "/p/y.png"}},
        {"nothing found", {"/p/a.png"}, {}, {"/p/a.png"}},
        {"equal entries already there stay", {"/p/a.png", "/p/a.png"}, {"/p/a.png"}, {"/p/a.png", "/p/a.png"}},
        {"case and separators count", {"/p/A.png"}, {"/p/a.png", "/p\\a.png", "/p/A.png"},
         {"/p/A.png", "/p/a.png", "/p\\a.png"}},
        {"an entry that is not text matches its text form", {not_text}, {replaced}, {not_text}},
        {"so does a found path", {replaced}, {not_text}, {replaced}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Targets list = row.list;
        const Texts answer = merge_found_targets(list, row.found);
        EXPECT_EQ(list, row.expected);
        // The answer is the whole merged list as text, not just the entries that were added.
        EXPECT_EQ(answer, file_targets_as_strings(row.expected));
    }
}

// --------------------------------------------------------------- commands --

// A settings folder and, apart from it, a folder of pictures.
class FileTargetTest : public CommandTest {
protected:
    // An empty file at name inside the pictures folder, folders made as
    // needed; gives its path as text.
    std::string picture(const std::string& name) {
        // make_preferred turns the slashes of name into backslashes on Windows, so that the text
        // given back can equal the one the folder walk builds for the same file.
        const fs::path p = pics_ / utf8_path(name).make_preferred();
        fs::create_directories(p.parent_path());
        // No picture data is needed: the tests expect these empty files to be accepted as images
        // on the strength of their names.
        write_bytes(p, "");
        return text_of(p);
    }
    std::string folder(const std::string& name) {
        const fs::path p = pics_ / utf8_path(name).make_preferred();
        // A folder that already exists is no error here, so tests also call this just to get the
        // text of a folder that picture() has made.
        fs::create_directories(p);
        return text_of(p);
    }
    // The pictures folder's text joined with more, as given.
    std::string pics_text(const std::string& rest) const { return text_of(pics_.path()) + rest; }
    // The walk's own order for a folder, texts as stored.
    static Texts walk(const std::string& path) {
        Texts out;
        // Tests take the expected order from the walk itself, so they do not depend on the order
        // in which a file system lists its entries.
        for (const fs::path& p : collect_image_files(utf8_path(path))) out.push_back(text_of(p));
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
        // A failed ASSERT leaves only this function. It keeps the error case from being
        // dereferenced below, but the calling test goes on.
        ASSERT_TRUE(answer.has_value()) << answer.error();
        EXPECT_EQ(*answer, list);
        // Callers pass the record without caring about its list, which is overwritten here. The
        // file is then compared byte for byte with the pretty form of the full record, so keys
        // absent from a hand-written file must have been filled in with their defaults.
        stored.fileTargets = paths_of(list);
        EXPECT_EQ(read_bytes(config_path()), pretty(stored));
        // Only the list may reach memory. Other settings that differ between file and memory must
        // stay different after the call.
        AppConfig expected_memory = memory_record();
        expected_memory.fileTargets = paths_of(list);
        EXPECT_EQ(memory(), expected_memory);
        EXPECT_TRUE(marker());
        EXPECT_TRUE(fired());
        // fired() takes the signal it reports, so a second call finds none. This also leaves the
        // signal down for a test that runs another command and calls expect_list again.
        EXPECT_FALSE(fired());
    }

    // Kept apart from the settings folder so that tests can expect that folder to hold config.json
    // and nothing else.
    TempFolder pics_;
};

using AddFileTargetsTest = FileTargetTest;

TEST_F(AddFileTargetsTest, AMissingFileIsCreatedWithTheDefaultRecordAndTheImages) {
    const std::string a = picture("a.png");
    // This lies beside a.png but inside neither given path: naming a file must not bring in its
    // neighbours. The capital letters in b.JPG show that the case of an extension does not matter.
    picture("notes.txt");
    const std::string b = picture("sub/b.JPG");
    auto answer = add({a, folder("sub")});
    expect_list(answer, default_app_config(), {a, b});
    // The file is written under a temporary name and renamed, so this also shows that no temporary
    // file stays behind.
    EXPECT_EQ(dir_.names(), std::vector<std::string>{"config.json"});
}

TEST_F(AddFileTargetsTest, NoPathsStillWritesAndFires) {
    struct Row {
        const char* name;
        std::optional<std::string> content;  // nothing: no config.json
        AppConfig stored;
        Texts list;
    };
    // The row's file gives only interval and the list. The other settings are expected to come
    // from the default record, which is why the expected record starts there.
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
        // One rename even when the list has not changed: the command does not skip the write as
        // needless. The count is per row because reset() clears it.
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
    // When the image comes first, x is stored and the walk of f then adds only y, so x, y is
    // expected whichever of them the walk meets first. When the folder comes first, the walk's
    // order stands and the image given after it adds nothing.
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
    // b is stored already, and the walk of the second folder finds it again. It must keep its
    // place after z instead of moving behind a.
    write_bytes(config_path(), file_with_list({"/old/z.png", b}));

    Texts expected = {"/old/z.png", b, a};
    // Of the three images in the second folder, b is left out here, so the expected list has five
    // entries: z, b, a, then c and d in walk order.
    for (const std::string& t : second) {
        if (t != b) expected.push_back(t);
    }
    expect_list(add({folder("one"), folder("two")}), default_app_config(), expected);
}

TEST_F(AddFileTargetsTest, CaseAndSeparatorVariantsAreEntriesOfTheirOwn) {
    const std::string shot = picture("shot.png");
    // A stored entry need not name an existing file: this one is compared only as text and stays
    // in the list even where the file system tells letter cases apart and has no such file.
    const std::string upper = pics_text("/SHOT.png");
    // The doubled slash opens the same file as shot, yet the text is stored as given and so makes
    // a second entry.
    const std::string doubled = pics_text("//shot.png");
    write_bytes(config_path(), file_with_list({upper}));
    expect_list(add({shot, doubled}), default_app_config(), {upper, shot, doubled});

    // Removing one removes exactly that text.
    expect_list(remove(shot), default_app_config(), {upper, doubled});
}

TEST_F(AddFileTargetsTest, AHandEditedIntervalIsWrittenBackWhileMemoryKeepsItsOwn) {
    write_bytes(config_path(), "{\"interval\": 5, \"random\": false, \"fileTargets\": []}");
    const std::string a = picture("a.png");
    // The record written back is the one read from the file, not the one in memory, so settings
    // edited by hand survive a change of the list.
    AppConfig stored = default_app_config();
    stored.interval = 5;
    stored.random = false;
    // expect_list checks memory is memory_record() (interval 45, random on)
    // with only the list replaced.
    expect_list(add({a}), stored, {a});
}

TEST_F(AddFileTargetsTest, PathsThatNameNothingOrNoImageAddNothing) {
    write_bytes(config_path(), "{\"fileTargets\": [\"/p/a.png\"]}");
    // In order: no such file, a file with another extension, a folder without images, an empty
    // text, and a name where .png is not the last extension. The call still succeeds and answers
    // with the stored list.
    const Texts paths = {pics_text("/missing.png"), picture("notes.txt"), folder("empty"), "",
                         picture("a.png.txt")};
    expect_list(add(paths), default_app_config(), {"/p/a.png"});
}

// A text holding U+0000 names, to the system, only what comes before it:
// an image name after the NUL must not let another file in.
TEST_F(AddFileTargetsTest, APathTextHoldingANulAddsNothing) {
    const std::string note = picture("hostname");
    const std::string album = folder("album");
    picture("album/in.png");
    const std::string good = picture("good.png");
    // Built by count because a string made from the literal "\0" would stop at the NUL and be
    // empty.
    const std::string nul(1, '\0');
    struct Row {
        const char* name;
        Texts paths;
        Texts expected;
    };
    // hostname exists but has no image extension. Judging the whole text by its .png ending and
    // then opening only the part before the NUL would let it in, so the text has to be turned down
    // as a whole. The last row shows that a good path in the same call is still added.
    const Row rows[] = {
        {"a file with an image name after the NUL", {note + nul + ".png"}, {}},
        {"a folder before the NUL", {album + nul}, {}},
        {"a folder before the NUL and a path after it", {album + nul + "/x"}, {}},
        {"beside a good path", {note + nul + ".png", good}, {good}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        reset();
        ::testing::internal::CaptureStderr();
        auto answer = add(row.paths);
        // These paths are dropped without a word: the line about skipped files is for names found
        // that are not valid text, not for given texts like these.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        expect_list(answer, default_app_config(), row.expected);
    }
}

// Files whose names are not valid text (Shift_JIS bytes on Linux, an
// unpaired surrogate on Windows) are left out, since their text form would
// name no file; one line a call says how many and under which given path.
class AddWithNamesThatAreNotText : public FileTargetTest {
protected:
    // A file whose name is not valid text in the pictures folder's sub-folder
    // (made as needed): "\x82\xA0" (Shift_JIS for あ) and the rest on POSIX.
    // Wine makes no file whose name holds an unpaired surrogate, so there
    // the folder's listing gains the entry in memory.
    void bad_picture(const std::string& in_folder, const std::string& rest) {
        const fs::path folder_path = utf8_path(folder(in_folder));
#ifdef _WIN32
        // Kept by folder path and handed out by the replaced list_folder, so the entries show up
        // only after use_bad_pictures() has been called.
        injected_[folder_path].push_back(path_with_invalid_text("", rest).native());
#else
        write_bytes(folder_path / ("\x82\xA0" + rest), "");
#endif
    }
    // After reset(), which puts the plain layer back.
    void use_bad_pictures() {
#ifdef _WIN32
        // inner is copied from the layer before the assignment replaces it, so the call inside
        // reaches the former function and not this lambda. Calling this twice without reset()
        // would wrap the wrapper and list each injected name twice.
        layer_.list_folder = [this, inner = layer_.list_folder](const fs::path& p) {
            auto listing = inner(p);
            // A listing that failed is passed on unchanged, so folders that cannot be read still
            // give their error.
            if (listing) {
                for (const auto& [folder_path, names] : injected_) {
                    if (folder_path != p) continue;
                    for (const std::wstring& name : names) listing->add(name, EntryKind::regular);
                }
            }
            return listing;
        };
#endif
    }
#ifdef _WIN32
    // Filled once at the start of a test and used again in each row, since reset() restores the
    // layer but not this map.
    std::map<fs::path, std::vector<std::wstring>> injected_;
    const std::string encoding_ = "UTF-16";
#else
    const std::string encoding_ = "UTF-8";
#endif
};

TEST_F(AddWithNamesThatAreNotText, AreSkippedWithOneLineACall) {
    const std::string one = folder("one");
    const std::string good = picture("one/good.jpg");
    bad_picture("one", ".jpg");
    const std::string two = folder("two");
    const std::string deep = picture("two/sub/deep.png");
    bad_picture("two", "a.png");
    bad_picture("two/sub", "b.gif");
    bad_picture("two/sub", "c.txt");  // no image: neither stored nor counted
    const std::string empty = folder("empty");
    const std::string under = " whose names are not valid " + encoding_ + " under ";
    struct Row {
        const char* name;
        Texts paths;
        Texts expected;
        std::string line;
    };
    // The count is of distinct files over the whole call. In the third row one holds 1 and two
    // holds 2, making 3; the line names the first given path that had any and counts the rest, so
    // empty is neither named nor counted. In the fifth row b.gif is met again under two/sub but
    // was counted under two already, so the count stays 2 and no other path is mentioned.
    const Row rows[] = {
        {"one beside a good one", {one}, {good}, "skipped 1 file whose name is not valid " + encoding_ + " under " + one + "\n"},
        {"two, one in a sub-folder", {two}, {deep}, "skipped 2 files" + under + two + "\n"},
        {"under two given paths", {empty, one, two}, {good, deep},
         "skipped 3 files" + under + one + " and 1 other given path\n"},
        {"the same folder twice counts its files once", {two, two}, {deep}, "skipped 2 files" + under + two + "\n"},
        {"a sub-folder after its folder adds no count", {two, folder("two/sub")}, {deep},
         "skipped 2 files" + under + two + "\n"},
        {"none", {empty, good}, {good}, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        reset();
        use_bad_pictures();
        ::testing::internal::CaptureStderr();
        auto answer = add(row.paths);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), row.line);
        expect_list(answer, default_app_config(), row.expected);
        // The replacement character in the file would mean that a path had been stored by a text
        // form that names no file.
        EXPECT_EQ(read_bytes(config_path()).find(kReplacement), std::string::npos);
    }
}

#ifndef _WIN32
// A given path may hold a line feed (Windows allows none in a name); the
// line stays one line.
TEST_F(AddWithNamesThatAreNotText, TheLineStaysOneLine) {
    const std::string odd = folder("new\nline\x7F");
    bad_picture("new\nline\x7F", ".png");
    ::testing::internal::CaptureStderr();
    auto answer = add({odd});
    // Control bytes in the given path are printed as a backslash, x and two hex digits: the line
    // feed comes out as the four characters \x0A and the byte 7F as \x7F. The only real line feed
    // is the one that ends the message.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "skipped 1 file whose name is not valid UTF-8 under " + pics_text("/new\\x0Aline\\x7F") + "\n");
    expect_list(answer, default_app_config(), {});
}
#endif

// A Japanese and an emoji name (a character above U+FFFF, a surrogate pair
// in UTF-16) through every step: found, stored as UTF-8 in config.json, read
// back by the page's load, and, on Windows, set as the wallpaper through the
// system and read back from it.
TEST_F(AddFileTargetsTest, AJapaneseAndAnEmojiNameGoThroughEveryStep) {
    const std::string japanese = picture("\xE5\xA3\x81\xE7\xB4\x99/\xE5\xA4\x95\xE7\x84\xBC\xE3\x81\x91.png");
    const std::string emoji = picture("\xE5\xA3\x81\xE7\xB4\x99/\xF0\x9F\x8C\x84 sunrise.jpg");
    const Texts found = walk(folder("\xE5\xA3\x81\xE7\xB4\x99"));
    ASSERT_EQ(found.size(), 2u);
    // Either order will do, since the walk decides it; the checks below use found and not a fixed
    // order.
    EXPECT_TRUE((found == Texts{japanese, emoji}) || (found == Texts{emoji, japanese}));

    expect_list(add({folder("\xE5\xA3\x81\xE7\xB4\x99")}), default_app_config(), found);
    const std::string stored = read_bytes(config_path());
    for (const std::string& name : {std::string("\xE5\xA4\x95\xE7\x84\xBC\xE3\x81\x91.png"),
                                    std::string("\xF0\x9F\x8C\x84 sunrise.jpg")}) {
        SCOPED_TRACE(name);
        // UTF-8 bytes in the file, not escapes or a code page's bytes.
        EXPECT_NE(stored.find(name + "\""), std::string::npos);
    }

    auto loaded = run([] { return load_config_for_frontend(); });
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    EXPECT_EQ(file_targets_as_strings(loaded->fileTargets), found);
    // Opening the loaded path shows that the name survived the trip as a usable path, which
    // comparing texts alone would not.
    for (const fs::path& target : loaded->fileTargets) EXPECT_TRUE(fs::is_regular_file(target)) << text_of(target);

#ifdef _WIN32
    // Setting a wallpaper changes the machine's real desktop, so the present one is noted here and
    // put back after the loop if it could be read.
    const auto before = current_wallpaper();
    for (const fs::path& target : memory().fileTargets) {
        SCOPED_TRACE(text_of(target));
        ::testing::internal::CaptureStderr();
        apply_wallpaper(target);
        const auto shown = current_wallpaper();
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        ASSERT_TRUE(shown.has_value());
        EXPECT_EQ(shown->native(), target.native());
    }
    if (before) apply_wallpaper(*before);
#endif
}

using RemoveFileTargetTest = FileTargetTest;

TEST_F(RemoveFileTargetTest, RemovesEveryEqualEntryAndNoOther) {
    // Four backslashes in this literal are two in the file and one in the path. Of the six entries
    // the first and third equal /p/a.png, so four remain after the first call.
    write_bytes(config_path(),
                "{\"interval\": 7, \"fileTargets\": [\"/p/a.png\", \"/p/A.png\", \"/p/a.png\", "
                "\"C:\\\\p\\\\a.png\", \"C:/p/a.png\", \"/p/b.png\"]}");
    AppConfig stored = default_app_config();
    stored.interval = 7;
    expect_list(remove("/p/a.png"), stored, {"/p/A.png", "C:\\p\\a.png", "C:/p/a.png", "/p/b.png"});
    // There is no reset() between these calls: each works on the file the one before it wrote, so
    // the expected lists shrink from four entries to three.
    expect_list(remove("C:\\p\\a.png"), stored, {"/p/A.png", "C:/p/a.png", "/p/b.png"});
    // No equal entry: the call still succeeds, writes and fires.
    expect_list(remove("/p/zzz.png"), stored, {"/p/A.png", "C:/p/a.png", "/p/b.png"});
}

TEST_F(RemoveFileTargetTest, AMissingFileIsCreatedWithTheDefaultRecordAndMemorysListEmptied) {
    // The list is never taken from memory. Without a config.json the work starts from the default
    // record, whose empty list then replaces the one in memory.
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
        // False where the command must fail before it changes anything on disk. For those rows the
        // count of file changes has to be zero; the others may already have made a temporary file.
        bool reaches_the_write;
    };
    // Columns count bytes from 1. In the first row the bracket is at 17 and the entry fills 18 to
    // 27, so the stray brace is at 28. In the second, null fills 17 to 20 and the error points at
    // its last letter. In the third, the second interval key with its quotes fills 17 to 26.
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
         "read error: " + is_a_folder_error().text, false},
        {"cannot be examined",
         [&] {
             write_bytes(config_path(), stored);
             // The file on disk is sound; only the layer's answer is false. The test's own checks
             // go straight to the file system and still see a regular file.
             layer_.examine_path = [](const fs::path&) -> Expected<FileInfo, FileError> {
                 return unexpected(access_denied_error().error());
             };
         },
         "read error: " + access_denied_error().text, false},
        {"read fails",
         [&] {
             write_bytes(config_path(), stored);
             layer_.read_whole_file = [](const fs::path&) -> Expected<std::string, FileError> {
                 return unexpected(io_error().error());
             };
         },
         "read error: " + io_error().text, false},
        {"the disk fills",
         [&] {
             write_bytes(config_path(), stored);
             // inner holds the real write, copied before it is replaced. Ten bytes do reach the
             // temporary file, so the checks below prove that a half-written file never takes the
             // place of config.json and is removed.
             layer_.write_all = [inner = layer_.write_all](FileHandle h,
                                                           std::string_view data) -> Expected<void, FileError> {
                 // The first bytes land, then the disk is full whatever they gave.
                 (void)inner(h, data.substr(0, 10));
                 return unexpected(disk_full_error().error());
             };
         },
         "write error: " + disk_full_error().text, true},
        {"the replacement is refused",
         [&] {
             write_bytes(config_path(), stored);
             // Here the temporary file is complete and only the last step fails, so it is the
             // clean-up after a refused rename that is tested.
             layer_.rename_replace = [](const fs::path&, const fs::path&) -> Expected<void, FileError> {
                 return unexpected(read_only_volume_error().error());
             };
         },
         "write error: " + read_only_volume_error().text, true},
        {"no executable path",
         [&] {
             write_bytes(config_path(), stored);
             // config.json is looked for beside the executable, so without that path there is
             // nothing to read. The error is answered as it stands, with no read or write prefix.
             layer_.executable_path = []() -> Expected<fs::path, std::string> {
                 return unexpected(std::string("No such file or directory (os error 2)"));
             };
         },
         "No such file or directory (os error 2)", false},
        {"no parent folder",
         [&] {
             write_bytes(config_path(), stored);
             // A bare file name has an empty parent path, so there is no folder in which to look
             // for config.json.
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
            // Runs before setup for each command as well as each row, because setup both writes
            // the file and replaces layer functions that must not leak into the next round.
            reset();
            row.setup();
            // False only for the row that makes a folder named config.json; that one is checked
            // for still being a folder, since it has no bytes to compare.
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

#ifdef _WIN32
// Another program holding config.json: locked against reading it is a read
// error; open for reading only (an editor), the replacing rename fails, a
// write error. A read-only file is a write error too.
TEST_F(FileTargetTest, AFileInUseOrReadOnlyIsAReadOrWriteError) {
    const std::string stored = "{\"fileTargets\": [\"/p/a.png\"]}";
    write_bytes(config_path(), stored);
    struct Row {
        const char* name;
        // Share mode 0 refuses even readers, so the command fails at its first step.
        // FILE_SHARE_READ lets it read but not replace the file, so it fails at the rename.
        DWORD share;  // the other program's share mode; nothing opened for ~0
        std::string answer;
    };
    const Row rows[] = {
        {"locked", 0, "read error: " + windows_error(ERROR_SHARING_VIOLATION).text},
        {"open for reading", FILE_SHARE_READ, "write error: " + access_denied_error().text},
        {"read-only", ~DWORD{0}, "write error: " + access_denied_error().text},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HANDLE held = INVALID_HANDLE_VALUE;
        if (row.share == ~DWORD{0}) {
            make_read_only(config_path());
        } else {
            held = CreateFileW(config_path().c_str(), GENERIC_READ, row.share, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
            ASSERT_NE(held, INVALID_HANDLE_VALUE);
        }
        auto answer = remove("/p/a.png");
        // The handle is closed and the file made writable before any check, so that the file can
        // be read back and a failed ASSERT leaves nothing locked. The file is written once before
        // the loop, and each row relies on the one before it having left the bytes alone.
        if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
        make_writable(config_path());
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(), row.answer);
        EXPECT_EQ(read_bytes(config_path()), stored);
        EXPECT_EQ(dir_.names(), std::vector<std::string>{"config.json"});
        expect_state_untouched();
    }
}
#else
TEST_F(FileTargetTest, RealPermissionsAreReadAndWriteErrors) {
    if (running_as_root()) GTEST_SKIP() << "permission bits do not bind root; the layer rows cover this";
    const std::string stored = "{\"fileTargets\": [\"/p/a.png\"]}";
    write_bytes(config_path(), stored);

    ::chmod(config_path().c_str(), 0000);
    // Each mode is put back straight after the call and before the ASSERT, so that a failure here
    // does not leave a folder that cannot be cleaned up.
    auto unreadable = remove("/p/a.png");
    ::chmod(config_path().c_str(), 0644);
    ASSERT_FALSE(unreadable.has_value());
    EXPECT_EQ(unreadable.error(), "read error: Permission denied (os error 13)");

    ::chmod(dir_.path().c_str(), 0600);
    // With 0600 the folder has no search permission, so config.json cannot be reached by name
    // although its own mode allows reading.
    auto hidden = remove("/p/a.png");
    ::chmod(dir_.path().c_str(), 0700);
    ASSERT_FALSE(hidden.has_value());
    EXPECT_EQ(hidden.error(), "read error: Permission denied (os error 13)");

    ::chmod(config_path().c_str(), 0444);
    // A POSIX rename needs write permission on the folder, not on the file it replaces, so it
    // would succeed here. The error has to come from looking at the file's own permissions before
    // the replacement.
    auto read_only = remove("/p/a.png");
    ::chmod(config_path().c_str(), 0644);
    ASSERT_FALSE(read_only.has_value());
    EXPECT_EQ(read_only.error(), "write error: Permission denied (os error 13)");

    EXPECT_EQ(read_bytes(config_path()), stored);
    expect_state_untouched();
}
#endif

// The signal comes after the new list is in place and under its lock: while
// a rotation cycle holds current_config there is no signal, and the cycle
// that the signal wakes copies the new list.
TEST_F(FileTargetTest, TheSignalFollowsTheNewListInMemory) {
    const std::string a = picture("a.png");
    // Set once the thread owns the lock. The main thread waits for it before calling add,
    // otherwise the command could finish before the lock was taken and the test would prove
    // nothing.
    std::promise<void> held;
    std::atomic<bool> released{false};
    std::atomic<bool> fired_while_held{false};
    std::optional<Targets> seen_after_wake;

    std::thread cycle([&] {
        {
            auto config = state_->current_config.lock();
            held.set_value();
            // Waits up to 500 times 10 ms, 5 seconds, for config.json to appear. That it appears
            // while the lock is held shows that the file is written before the command needs
            // current_config.
            for (int i = 0; i < 500 && !fs::exists(config_path()); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            // Gives the command time to get from the finished write to the lock, so that a signal
            // raised too early would be caught by the next line.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            fired_while_held = state_->config_changed.consume();
            // Set while the lock is still held, so if add returns with this still false, it never
            // waited for the lock.
            released = true;
        }
        // A signal raised before this wait begins is not lost, since it stays up until taken. On a
        // timeout seen_after_wake stays empty and the check at the end reports it.
        if (platform::wait_for_wake_or_timeout(state_->config_changed, std::chrono::seconds(10)) ==
            platform::WaitEnd::wake) {
            // copy() needs the lock under which the command stores the list and signals, so the
            // thread cannot see the old list after the wake.
            seen_after_wake = state_->current_config.copy().fileTargets;
        }
    });
    held.get_future().wait();
    auto answer = add({a});
    // This must not be an ASSERT: returning before join() would destroy a running std::thread,
    // which ends the whole program.
    EXPECT_TRUE(released) << "the command did not wait for current_config";
    // seen_after_wake is a plain object written by the thread, so it may be read only after the
    // join.
    cycle.join();

    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_FALSE(fired_while_held);
    ASSERT_TRUE(seen_after_wake.has_value()) << "the signal did not fire";
    EXPECT_EQ(*seen_after_wake, Targets{utf8_path(a)});
}

using FileTargetDeathTest = FileTargetTest;

TEST_F(FileTargetDeathTest, NoRegisteredStateIsFatalAfterTheWrite) {
    // The commands are called directly here and not through add() or remove(), so the layer is put
    // in force by hand.
    ScopedFileLayer scoped(layer_);
    const StateLookup none = []() -> AppState* { return nullptr; };
    // The command runs in a child process, so the abort does not end the test. Even an empty list
    // of paths leads to a write, after which the lookup gives null and the message is printed.
    EXPECT_DEATH(add_file_targets(none, {}), "^add_file_targets: shared state is not registered\n$");
#ifndef _WIN32
    // The child wrote the file first. (A Windows child runs the test afresh,
    // in a folder of its own.)
    EXPECT_EQ(read_bytes(config_path()), pretty(default_app_config()));
#endif
    EXPECT_DEATH(remove_file_target(none, "/p/a.png"), "^remove_file_target: shared state is not registered\n$");
}

}  // namespace
}  // namespace kelvane
