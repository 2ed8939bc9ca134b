#include "app/core/image_files.hpp"

#include "tests/core/file_test_support.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kelvane {
namespace {

namespace fs = std::filesystem;
using testing_support::os_error;
using testing_support::path_with_invalid_text;
using testing_support::TempFolder;
using testing_support::text_of;
using testing_support::utf8_path;
using testing_support::write_bytes;
#ifndef _WIN32
using testing_support::running_as_root;
#endif

using Texts = std::vector<std::string>;

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

Texts texts_of(const std::vector<fs::path>& paths) {
    Texts out;
    for (const fs::path& p : paths) out.push_back(text_of(p));
    return out;
}

Texts collect(const fs::path& path) { return texts_of(collect_image_files(path)); }
Texts collect(const std::string& text) { return collect(utf8_path(text)); }

// An ASCII name in the system's own units, as a folder listing holds it.
fs::path::string_type native_name(std::string_view ascii) { return fs::path::string_type(ascii.begin(), ascii.end()); }

// The names of a folder in the order the file system lists them, which is
// the order the walk must keep (not sorted, not creation order).
std::vector<std::string> listing_order(const fs::path& folder) {
    std::vector<std::string> names;
#ifdef _WIN32
    // The library's iterator lists with FindFirstFileW/FindNextFileW too.
    std::error_code ec;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        names.push_back(text_of(it->path().filename()));
    }
    if (ec) ADD_FAILURE() << "listing " << text_of(folder) << ": " << ec.message();
    return names;
#else
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        ADD_FAILURE() << "opendir " << folder << ": " << errno;
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    return names;
#endif
}

// What a folder gives, put together from what each of its entries gives,
// in listing order. Every entry must have a row, so a stray file in the
// fixture cannot go unnoticed.
Texts in_listing_order(const fs::path& folder, const std::map<std::string, Texts>& by_name) {
    Texts out;
    for (const std::string& name : listing_order(folder)) {
        const auto it = by_name.find(name);
        if (it == by_name.end()) {
            ADD_FAILURE() << "no expectation for " << name << " in " << folder;
            continue;
        }
        out.insert(out.end(), it->second.begin(), it->second.end());
    }
    return out;
}

void touch(const fs::path& p) { write_bytes(p, "x"); }

// Wine makes no symbolic links (the call reports success and makes nothing)
// and has no FIFOs: the tests that need them run on POSIX, and the link
// cycles on Windows walk a tree made on the Linux side (CyclesOfFolderLinks).
#ifndef _WIN32
void make_link(const fs::path& target, const fs::path& link) {
    if (::symlink(target.c_str(), link.c_str()) != 0) ADD_FAILURE() << "symlink " << link << ": " << errno;
}

void make_fifo(const fs::path& p) {
    if (::mkfifo(p.c_str(), 0600) != 0) ADD_FAILURE() << "mkfifo " << p << ": " << errno;
}
#endif

// ---------------------------------------------------------------------------
// Names

TEST(FileNameText, LastPlainComponentInBothStyles) {
    struct Row {
        PathStyle style;
        const char* path;
        std::optional<std::string_view> name;
    };
    constexpr auto W = PathStyle::windows;
    constexpr auto P = PathStyle::posix;
    const Row rows[] = {
        {P, "photo.jpg", "photo.jpg"},
        {P, "/pics/photo.jpg", "photo.jpg"},
        {P, "pics/photo.jpg/", "photo.jpg"},
        {P, "pics/photo.jpg//", "photo.jpg"},
        {P, "pics/photo.jpg/.", "photo.jpg"},
        {P, "pics/./photo.jpg", "photo.jpg"},
        {P, "pics/photo.jpg/..", std::nullopt},
        {P, "..", std::nullopt},
        {P, ".", std::nullopt},
        {P, "/", std::nullopt},
        {P, "//", std::nullopt},
        {P, "", std::nullopt},
        {P, "...", "..."},
        {P, ".png", ".png"},
        // A backslash is an ordinary character in a POSIX name.
        {P, "pics\\photo.jpg", "pics\\photo.jpg"},
        {W, "C:\\pics\\photo.jpg", "photo.jpg"},
        {W, "C:/pics/photo.jpg", "photo.jpg"},
        {W, "C:\\pics\\photo.jpg\\", "photo.jpg"},
        {W, "C:\\pics\\.\\photo.jpg\\.", "photo.jpg"},
        {W, "C:photo.jpg", "photo.jpg"},
        {W, "C:", std::nullopt},
        {W, "C:\\", std::nullopt},
        {W, "C:\\pics\\..", std::nullopt},
        {W, "\\\\server\\share", std::nullopt},
        {W, "\\\\server\\share\\", std::nullopt},
        {W, "\\\\server\\share\\a.png", "a.png"},
        {W, "//server/share/a.png", "a.png"},
        {W, "\\\\?\\C:", std::nullopt},
        {W, "\\\\?\\C:\\a.png", "a.png"},
        {W, "\\\\?\\UNC\\server\\share", std::nullopt},
        {W, "\\\\?\\UNC\\server\\share\\a.png", "a.png"},
        {W, "\\\\.\\COM1", std::nullopt},
        {W, "\\pics\\a.png", "a.png"},
        {W, "pics", "pics"},
        {W, "", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.style == W ? "windows " : "posix ") + row.path);
        EXPECT_EQ(file_name_text(std::string_view(row.path), row.style), row.name);
        // The same rule on the UTF-16 spelling Windows paths use.
        const std::string narrow = row.path;
        const std::wstring wide(narrow.begin(), narrow.end());
        const auto wide_name = file_name_text(std::wstring_view(wide), row.style);
        ASSERT_EQ(wide_name.has_value(), row.name.has_value());
        if (wide_name) {
            EXPECT_EQ(std::wstring(*wide_name), std::wstring(row.name->begin(), row.name->end()));
        }
    }
}

TEST(IsImageFile, ExtensionOfTheFileName) {
    struct Row {
        const char* path;
        bool image;
    };
    const Row rows[] = {
        {"a.jpg", true},
        {"a.jpeg", true},
        {"a.png", true},
        {"a.bmp", true},
        {"a.gif", true},
        {"a.webp", true},
        {"a.JPG", true},
        {"a.Jpeg", true},
        {"a.WebP", true},
        {"x.JpEg", true},
        {"..png", true},
        {"a.b.gif", true},
        {"/pics/sub/photo.PNG", true},
        {"pics/photo.jpg/", true},
        {"pics/photo.jpg/.", true},
        {".png", false},
        {"pics/.png", false},
        {"name.", false},
        {"png", false},
        {"archive.tar.gz", false},
        {"photo.jpg.txt", false},
        {"a.jpe", false},
        {"a.tif", false},
        {"a.tiff", false},
        {"a.jfif", false},
        {"a.heic", false},
        {"a.jpg ", false},
        {"a. jpg", false},
        {"a.jpgg", false},
        {"a.jp", false},
        {"a.webpp", false},
        {"a.\xef\xbd\x8a\xef\xbd\x90\xef\xbd\x87", false},  // full-width jpg
        {"a.\xef\xbd\x90\xef\xbd\x8e\xef\xbd\x87", false},  // full-width png
#ifndef _WIN32
        {"a.jp\xff", false},                                // not valid text
        {"\xff.png", true},                                 // only the extension must be text
#endif
        {"pics/photo.jpg/..", false},
        {"/", false},
        {"", false},
        {"pics.jpg/photo", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(is_image_file(utf8_path(row.path)), row.image);
    }
    // Names that are not valid text: only the extension must be text.
    EXPECT_FALSE(is_image_file(path_with_invalid_text("a.jp", "")));
    EXPECT_FALSE(is_image_file(path_with_invalid_text("a.", "png")));
    EXPECT_TRUE(is_image_file(path_with_invalid_text("", ".png")));
    EXPECT_TRUE(is_image_file(path_with_invalid_text("pics/", "x.JPEG")));
#ifdef _WIN32
    // Windows spellings: backslashes, a drive, C:/pics.
    for (const auto& [path, image] : std::vector<std::pair<const char*, bool>>{{"C:\\pics\\a.JPG", true},
                                                                              {"C:/pics/a.webp", true},
                                                                              {"C:a.png", true},
                                                                              {"C:\\pics.jpg\\photo", false},
                                                                              {"C:\\pics\\a.png\\..", false},
                                                                              {"\\\\server\\share", false}}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(is_image_file(utf8_path(path)), image);
    }
#endif
}

TEST(JoinEntryName, OneSeparatorInTheStyleOfTheSystem) {
    struct Row {
        PathStyle style;
        const char* folder;
        const char* joined;  // with the name "a.jpg"
    };
    constexpr auto W = PathStyle::windows;
    constexpr auto P = PathStyle::posix;
    const Row rows[] = {
        {W, "C:\\pics", "C:\\pics\\a.jpg"},
        {W, "C:\\pics\\", "C:\\pics\\a.jpg"},
        {W, "C:/pics", "C:/pics\\a.jpg"},
        {W, "C:/pics/", "C:/pics/a.jpg"},
        {W, "C:", "C:a.jpg"},
        {W, "C:\\", "C:\\a.jpg"},
        {W, "z:", "z:a.jpg"},
        {W, "1:", "1:\\a.jpg"},
        {W, "CC:", "CC:\\a.jpg"},
        {W, "\\\\server\\share", "\\\\server\\share\\a.jpg"},
        {W, "pics", "pics\\a.jpg"},
        {W, "", "a.jpg"},
        {P, "/pics", "/pics/a.jpg"},
        {P, "/pics/", "/pics/a.jpg"},
        {P, "/", "/a.jpg"},
        {P, "pics", "pics/a.jpg"},
        {P, "", "a.jpg"},
        // Neither a drive nor a separator on POSIX.
        {P, "C:", "C:/a.jpg"},
        {P, "pics\\", "pics\\/a.jpg"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.style == W ? "windows " : "posix ") + row.folder);
        EXPECT_EQ(join_entry_name(std::string_view(row.folder), "a.jpg", row.style), row.joined);
        const std::string folder = row.folder;
        const std::string joined = row.joined;
        EXPECT_EQ(join_entry_name(std::wstring(folder.begin(), folder.end()), L"a.jpg", row.style),
                  std::wstring(joined.begin(), joined.end()));
    }
}

// ---------------------------------------------------------------------------
// Listings

FolderListing listing_of(const std::vector<std::string>& names, std::optional<FileError> error) {
    FolderListing listing;
    for (const std::string& name : names) listing.add(native_name(name), EntryKind::regular);
    listing.error = std::move(error);
    return listing;
}

std::vector<std::string> drain(OpenFolderListing& open) {
    std::vector<std::string> names;
    while (auto entry = next_readable_entry(open)) names.push_back(text_of(fs::path(entry->name)));
    return names;
}

TEST(NextReadableEntry, GivesTheEntriesDropsTheErrorAndEnds) {
    struct Row {
        const char* label;
        std::vector<std::string> names;
        std::optional<FileError> error;
    };
    const Row rows[] = {
        {"entries", {"a.jpg", "sub", "b.png"}, std::nullopt},
        {"entries then an error", {"a.jpg", "sub"}, os_error(EIO)},
        {"an error alone", {}, os_error(EIO)},
        {"nothing", {}, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        OpenFolderListing open{listing_of(row.names, row.error)};
        EXPECT_EQ(drain(open), row.names);
        EXPECT_TRUE(open.ended);
        // Ended for good, and its memory handed back.
        EXPECT_TRUE(open.listing.entries.empty());
        EXPECT_TRUE(open.listing.names.empty());
        EXPECT_FALSE(open.listing.error.has_value());
        EXPECT_FALSE(next_readable_entry(open).has_value());
    }
}

TEST(NextReadableEntry, KeepsTheKindHint) {
    FolderListing listing;
    listing.add(native_name("f"), EntryKind::regular);
    listing.add(native_name("d"), EntryKind::directory);
    listing.add(native_name("l"), EntryKind::symlink);
    listing.add(native_name("u"), EntryKind::unknown);
    OpenFolderListing open{std::move(listing)};
    for (EntryKind kind : {EntryKind::regular, EntryKind::directory, EntryKind::symlink, EntryKind::unknown}) {
        const auto entry = next_readable_entry(open);
        ASSERT_TRUE(entry.has_value());
        EXPECT_EQ(entry->kind, kind);
    }
    EXPECT_FALSE(next_readable_entry(open).has_value());
}

TEST(ListFolder, TheWholeListingInTheSystemsOrderWithKinds) {
    TempFolder dir;
    for (int i = 0; i < 40; ++i) touch(dir / ("file" + std::to_string(i) + ".jpg"));
    fs::create_directory(dir / "sub");
#ifdef _WIN32
    // A name the ANSI code page cannot hold comes through as it is.
    touch(dir / utf8_path("\xE5\xA3\x81\xF0\x9F\x8C\x84.png"));
    touch(dir / "link");
    touch(dir / "pipe");
#else
    make_link("sub", dir / "link");
    make_fifo(dir / "pipe");
#endif
    const auto listing = platform::list_folder(dir.path());
    ASSERT_TRUE(listing.has_value()) << listing.error().text;
    EXPECT_FALSE(listing->error.has_value());
    std::vector<std::string> names;
    for (const FolderEntry& entry : listing->entries) {
        const std::string name = text_of(fs::path(listing->name_of(entry)));
        names.push_back(name);
        SCOPED_TRACE(name);
        const EntryKind expected = name == "sub"    ? EntryKind::directory
                                   : kWindows       ? EntryKind::regular
                                   : name == "link" ? EntryKind::symlink
                                   : name == "pipe" ? EntryKind::other
                                                    : EntryKind::regular;
        // Some file systems do not tell the kind; then it must say so.
        if (entry.kind != EntryKind::unknown) {
            EXPECT_EQ(entry.kind, expected);
        }
    }
    EXPECT_EQ(names, listing_order(dir.path()));
    EXPECT_EQ(names.size(), kWindows ? 44u : 43u);
}

TEST(ListFolder, FailsWhenTheFolderCannotBeOpened) {
    TempFolder dir;
    touch(dir / "file");
    struct Row {
        fs::path path;
        std::vector<std::string> texts;  // any one of them
        FileErrorKind kind;
    };
#ifdef _WIN32
    // The search for "<folder>\*" meets a missing folder as a path not
    // found; a file in the folder's place is an invalid name to Wine and a
    // directory name error to Windows.
    using testing_support::windows_error;
    const Row rows[] = {
        {dir / "missing", {windows_error(ERROR_PATH_NOT_FOUND).text}, FileErrorKind::not_found},
        {dir / "file",
         {windows_error(ERROR_INVALID_NAME).text, windows_error(ERROR_DIRECTORY).text},
         FileErrorKind::other},
    };
#else
    const Row rows[] = {
        {dir / "missing", {"No such file or directory (os error 2)"}, FileErrorKind::not_found},
        {dir / "file", {"Not a directory (os error 20)"}, FileErrorKind::other},
    };
#endif
    for (const Row& row : rows) {
        SCOPED_TRACE(text_of(row.path));
        const auto listing = platform::list_folder(row.path);
        ASSERT_FALSE(listing.has_value());
        EXPECT_NE(std::find(row.texts.begin(), row.texts.end(), listing.error().text), row.texts.end())
            << listing.error().text;
        EXPECT_EQ(listing.error().kind, row.kind);
    }
}

#ifndef _WIN32
TEST(ExaminePath, IdentityOfTheFinalTarget) {
    TempFolder dir;
    fs::create_directory(dir / "a");
    fs::create_directory(dir / "b");
    make_link("a", dir / "to_a");
    make_link("to_a", dir / "to_to_a");
    const auto a = platform::examine_path(dir / "a");
    const auto b = platform::examine_path(dir / "b");
    const auto via_link = platform::examine_path(dir / "to_to_a");
    const auto link_itself = platform::examine_link(dir / "to_a");
    ASSERT_TRUE(a && b && via_link && link_itself);
    ASSERT_TRUE(a->identity && b->identity && via_link->identity && link_itself->identity);
    EXPECT_EQ(*via_link->identity, *a->identity);
    EXPECT_NE(*b->identity, *a->identity);
    EXPECT_NE(*link_itself->identity, *a->identity);
    const struct stat st = testing_support::stat_of(dir / "a");
    EXPECT_EQ(a->identity->volume, static_cast<std::uint64_t>(st.st_dev));
    EXPECT_EQ(a->identity->index, static_cast<std::uint64_t>(st.st_ino));
}
#endif

// ---------------------------------------------------------------------------
// Collecting

// Paths in the tests are written with "/"; at() gives the text the walk
// spells them with, in the system's own separators.
class CollectImageFiles : public ::testing::Test {
protected:
    TempFolder dir;
    fs::path root() const { return dir / "root"; }
    std::string at(const std::string& relative) const { return text_of(dir / utf8_path(relative).make_preferred()); }
    void SetUp() override { fs::create_directory(root()); }
};

TEST_F(CollectImageFiles, DepthFirstInListingOrder) {
    touch(dir / "root/a.jpg");
    touch(dir / "root/b.png");
    touch(dir / "root/notes.txt");
    touch(dir / "root/noext");
    fs::create_directory(dir / "root/sub");
    touch(dir / "root/sub/c.gif");
    touch(dir / "root/sub/d.BMP");
    fs::create_directory(dir / "root/sub/deeper");
    touch(dir / "root/sub/deeper/e.webp");
    fs::create_directory(dir / "root/empty");
    // Enough names that hashed and unsorted listings show their own order.
    for (int i = 0; i < 20; ++i) touch(dir / ("root/p" + std::to_string(i) + ".jpeg"));

    const Texts deeper = in_listing_order(dir / "root/sub/deeper", {{"e.webp", {at("root/sub/deeper/e.webp")}}});
    const Texts sub = in_listing_order(dir / "root/sub", {{"c.gif", {at("root/sub/c.gif")}},
                                                          {"d.BMP", {at("root/sub/d.BMP")}},
                                                          {"deeper", deeper}});
    std::map<std::string, Texts> by_name = {
        {"a.jpg", {at("root/a.jpg")}}, {"b.png", {at("root/b.png")}}, {"notes.txt", {}}, {"noext", {}},
        {"sub", sub},                  {"empty", {}},
    };
    for (int i = 0; i < 20; ++i) {
        const std::string name = "p" + std::to_string(i) + ".jpeg";
        by_name[name] = {at("root/" + name)};
    }
    const Texts expected = in_listing_order(root(), by_name);
    ASSERT_EQ(expected.size(), 25u);
    EXPECT_EQ(collect(root()), expected);
}

TEST_F(CollectImageFiles, PathGivenDirectly) {
    touch(dir / "photo.JPG");
    touch(dir / "notes.txt");
    fs::create_directory(dir / "folder");
#ifndef _WIN32
    make_link("photo.JPG", dir / "link.png");
    make_link("missing.jpg", dir / "gone.jpg");
    make_link("folder", dir / "folder_link.jpg");
    make_fifo(dir / "pipe.jpg");
#endif
    struct Row {
        std::string path;
        Texts found;
    };
    const Row rows[] = {
        // Kept exactly as given, case and all.
        {at("photo.JPG"), {at("photo.JPG")}},
        {at("./photo.JPG"), {at("./photo.JPG")}},
#ifdef _WIN32
        // Forward slashes and a lower-case spelling are kept as given too.
        {text_of(dir.path()) + "/photo.JPG", {text_of(dir.path()) + "/photo.JPG"}},
        {at("photo.jpg"), {at("photo.jpg")}},
#else
        // A link to a regular file is given under its own path.
        {at("link.png"), {at("link.png")}},
        {at("gone.jpg"), {}},
        {at("pipe.jpg"), {}},
        {at("folder_link.jpg"), {}},
#endif
        {at("notes.txt"), {}},
        {at("missing.jpg"), {}},
        {at("folder"), {}},
        {at("photo.JPG/"), {}},
        {"", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(collect(row.path), row.found);
    }
}

TEST_F(CollectImageFiles, FolderGivenWithTrailingSeparators) {
    touch(dir / "root/a.jpg");
    fs::create_directory(dir / "root/sub");
    touch(dir / "root/sub/c.gif");
    struct Row {
        std::string given;
        std::string prefix;
    };
#ifdef _WIN32
    // The folder's text with forward slashes, as C:/pics would be given.
    std::string forward = at("root");
    std::replace(forward.begin(), forward.end(), '\\', '/');
    const std::string sep = "\\";
    const Row rows[] = {
        {at("root"), at("root") + "\\"},
        {at("root") + "\\", at("root") + "\\"},
        {at("root") + "/", at("root") + "/"},
        // Only the given part keeps its spelling; no separator is added to it.
        {at("root") + "\\\\", at("root") + "\\\\"},
        {at("root") + "\\.", at("root") + "\\.\\"},
        // Forward slashes stay where given; each found name joins with a
        // backslash.
        {forward, forward + "\\"},
        {forward + "/", forward + "/"},
    };
#else
    const std::string sep = "/";
    const Row rows[] = {
        {at("root"), at("root") + "/"},
        {at("root") + "/", at("root") + "/"},
        // Only the given part keeps its spelling; no separator is added to it.
        {at("root") + "//", at("root") + "//"},
        {at("root") + "/.", at("root") + "/./"},
    };
#endif
    for (const Row& row : rows) {
        SCOPED_TRACE(row.given);
        const Texts expected = in_listing_order(
            root(), {{"a.jpg", {row.prefix + "a.jpg"}}, {"sub", {row.prefix + "sub" + sep + "c.gif"}}});
        EXPECT_EQ(collect(row.given), expected);
    }
}

TEST_F(CollectImageFiles, FolderWithAnImageNameIsWalkedNotAdded) {
    fs::create_directory(dir / "root/album.jpg");
    touch(dir / "root/album.jpg/x.png");
    touch(dir / "root/album.jpg/readme");
    EXPECT_EQ(collect(root()), Texts{at("root/album.jpg/x.png")});
    EXPECT_EQ(collect(at("root/album.jpg")), Texts{at("root/album.jpg/x.png")});
}

TEST_F(CollectImageFiles, EmptyFolderGivesNothing) { EXPECT_EQ(collect(root()), Texts{}); }

#ifndef _WIN32
TEST_F(CollectImageFiles, LinkToAFolderOutsideTheWalk) {
    fs::create_directory(dir / "other");
    touch(dir / "other/d.png");
    make_link("../other", dir / "root/link");
    EXPECT_EQ(collect(root()), Texts{at("root/link/d.png")});
    // Given itself, the link is walked under its own path.
    EXPECT_EQ(collect(dir / "root/link"), Texts{at("root/link/d.png")});
}

// One folder reached by two routes is walked once, under whichever route
// the listing gives first; the other adds nothing.
TEST_F(CollectImageFiles, LinkToAFolderInsideTheWalkListsItOnce) {
    fs::create_directory(dir / "root/real");
    touch(dir / "root/real/d.png");
    make_link("real", dir / "root/alias");
    const auto names = listing_order(root());
    const std::string first =
        *std::find_if(names.begin(), names.end(), [](const std::string& n) { return n == "real" || n == "alias"; });
    EXPECT_EQ(collect(root()), Texts{at("root/" + first + "/d.png")});
}

TEST_F(CollectImageFiles, LinksInsideAFolderCountByName) {
    touch(dir / "outside.png");
    make_link("../outside.png", dir / "root/pic.png");
    make_link("missing.png", dir / "root/gone.jpg");
    make_link("missing.png", dir / "root/gone.txt");
    make_link("../outside.png", dir / "root/pic.txt");
    make_fifo(dir / "root/pipe.jpg");
    const Texts expected = in_listing_order(root(), {{"pic.png", {at("root/pic.png")}},
                                                     {"gone.jpg", {at("root/gone.jpg")}},
                                                     {"gone.txt", {}},
                                                     {"pic.txt", {}},
                                                     {"pipe.jpg", {at("root/pipe.jpg")}}});
    EXPECT_EQ(collect(root()), expected);
}

#endif

// The trees of the link tests: root/a.jpg and root/sub/b.png with links
// that lead back into the walk (self -> ., up -> .., top -> the absolute
// root, up_again -> up); cycle/x and cycle/y that link to each other; and
// fan/level0 to fan/level10, each level but the last holding two links, a
// and b, to the next, and the last one image, which a walk along every
// route would find 2^10 times.
// POSIX builds them in the test's folder; Wine makes no links, so under Wine
// the test walks the same tree made with ln -s on the Linux side before the
// test ran (tests/platform/make_link_cycle_tree.sh, a CTest fixture), whose folder
// KELVANE_LINK_CYCLE_TREE names. Wine lists those links as folders and gives
// the inode as the file index, which is what tells the walk a folder again.
constexpr int kFanLevels = 10;

class CollectThroughFolderLinks : public ::testing::Test {
protected:
    void SetUp() override {
#ifdef _WIN32
        const char* tree = std::getenv("KELVANE_LINK_CYCLE_TREE");
        if (tree == nullptr || *tree == '\0') GTEST_SKIP() << "KELVANE_LINK_CYCLE_TREE names no tree made with ln -s";
        base_ = utf8_path(tree);
        ASSERT_TRUE(fs::is_directory(base_ / "root" / "sub" / "up")) << tree;
        ASSERT_TRUE(fs::is_directory(base_ / "fan" / "level0" / "a")) << tree;
#else
        base_ = temp_.path();
        fs::create_directories(base_ / "root/sub");
        touch(base_ / "root/a.jpg");
        touch(base_ / "root/sub/b.png");
        make_link(".", base_ / "root/sub/self");
        make_link("..", base_ / "root/sub/up");
        make_link(base_ / "root", base_ / "root/sub/top");
        make_link("up", base_ / "root/sub/up_again");
        fs::create_directories(base_ / "cycle/x");
        fs::create_directories(base_ / "cycle/y");
        touch(base_ / "cycle/x/x.jpg");
        touch(base_ / "cycle/y/y.jpg");
        make_link("../y", base_ / "cycle/x/to_y");
        make_link("../x", base_ / "cycle/y/to_x");
        for (int level = 0; level <= kFanLevels; ++level) fs::create_directories(base_ / fan_level(level));
        for (int level = 0; level < kFanLevels; ++level) {
            make_link("../level" + std::to_string(level + 1), base_ / fan_level(level) / "a");
            make_link("../level" + std::to_string(level + 1), base_ / fan_level(level) / "b");
        }
        touch(base_ / fan_level(kFanLevels) / "pic.jpg");
#endif
    }
    static std::string fan_level(int level) { return "fan/level" + std::to_string(level); }
    fs::path in_tree(const std::string& relative) const { return base_ / utf8_path(relative).make_preferred(); }
    std::string at(const std::string& relative) const { return text_of(in_tree(relative)); }
    // Which of the names the folder lists first.
    std::string first_listed(const std::string& relative, const std::vector<std::string>& names) const {
        for (const std::string& name : listing_order(in_tree(relative))) {
            if (std::find(names.begin(), names.end(), name) != names.end()) return name;
        }
        ADD_FAILURE() << "none of the names in " << relative;
        return {};
    }

    fs::path base_;
#ifndef _WIN32
    TempFolder temp_;
#endif
};

// What is found must be exactly the part without the cycle.
TEST_F(CollectThroughFolderLinks, CyclesOfFolderLinksEnd) {
    const auto dir = [this](const std::string& relative) { return in_tree(relative); };
    const auto root = [&] { return dir("root"); };
    const Texts sub = in_listing_order(
        dir("root/sub"), {{"b.png", {at("root/sub/b.png")}}, {"self", {}}, {"up", {}}, {"top", {}}, {"up_again", {}}});
    const Texts expected = in_listing_order(root(), {{"a.jpg", {at("root/a.jpg")}}, {"sub", sub}});
    EXPECT_EQ(collect(root()), expected);
    // A link to its own folder, given directly: sub is walked under self, and
    // root once, under the first of the three links that lead to it; its sub
    // is walked already.
    const auto self = [&](const std::string& rest) { return at("root/sub/self/" + rest); };
    const std::string to_root = first_listed("root/sub", {"up", "top", "up_again"});
    std::map<std::string, Texts> by_name = {
        {"b.png", {self("b.png")}}, {"self", {}}, {"up", {}}, {"top", {}}, {"up_again", {}}};
    by_name[to_root] = {self(to_root + "/a.jpg")};
    EXPECT_EQ(collect(dir("root/sub/self")), in_listing_order(dir("root/sub"), by_name));
}

TEST_F(CollectThroughFolderLinks, CycleThroughTwoFoldersEnds) {
    const auto dir = [this](const std::string& relative) { return in_tree(relative); };
    // The first of x and y is walked with the other inside it, through its
    // link; the link back leads to a folder walked already, and so does the
    // second folder itself.
    const std::string first = first_listed("cycle", {"x", "y"});
    const std::string second = first == "x" ? "y" : "x";
    const std::string link = "to_" + second;
    const Texts inner = in_listing_order(
        dir("cycle/" + second),
        {{second + ".jpg", {at("cycle/" + first + "/" + link + "/" + second + ".jpg")}}, {"to_" + first, {}}});
    const Texts walked = in_listing_order(
        dir("cycle/" + first), {{first + ".jpg", {at("cycle/" + first + "/" + first + ".jpg")}}, {link, inner}});
    EXPECT_EQ(collect(dir("cycle")), in_listing_order(dir("cycle"), {{first, walked}, {second, {}}}));
}

// Two links per level to the next level: each folder is listed once, so
// the one image is found once, along the first listed link of every level,
// and the walk stays as small as the tree.
TEST_F(CollectThroughFolderLinks, LinksThatFanOutWalkEachFolderOnce) {
    std::string route = fan_level(0);
    for (int level = 0; level < kFanLevels; ++level) route += "/" + first_listed(fan_level(level), {"a", "b"});
    int listings = 0;
    FileLayer layer = system_file_layer();
    layer.list_folder = [&listings, inner = layer.list_folder](const fs::path& p) {
        ++listings;
        return inner(p);
    };
    ScopedFileLayer scoped(std::move(layer));
    EXPECT_EQ(collect(in_tree(fan_level(0))), Texts{at(route + "/pic.jpg")});
    EXPECT_EQ(listings, kFanLevels + 1);
    // Given again, the same call walks the tree afresh.
    EXPECT_EQ(collect(in_tree(fan_level(0))), Texts{at(route + "/pic.jpg")});
}

// A link's identity is its final target's: the walk's check for folders
// walked already rests on it. On POSIX that is device and inode; Wine gives
// the inode as the file index, which the tree's maker wrote down beside it.
TEST_F(CollectThroughFolderLinks, ALinkHasTheIdentityOfItsTarget) {
    using testing_support::identity_of;
    EXPECT_EQ(identity_of(in_tree("root/sub/up")), identity_of(in_tree("root")));
    EXPECT_EQ(identity_of(in_tree("root/sub/top")), identity_of(in_tree("root")));
    EXPECT_EQ(identity_of(in_tree("root/sub/self")), identity_of(in_tree("root/sub")));
    EXPECT_NE(identity_of(in_tree("root/sub")), identity_of(in_tree("root")));
    EXPECT_EQ(identity_of(in_tree(fan_level(0) + "/a")), identity_of(in_tree(fan_level(0) + "/b")));
    EXPECT_EQ(identity_of(in_tree(fan_level(0) + "/a")), identity_of(in_tree(fan_level(1))));
#ifdef _WIN32
    std::ifstream inode(in_tree("root.inode"));
    std::uint64_t root_inode = 0;
    ASSERT_TRUE(inode >> root_inode);
    EXPECT_EQ(identity_of(in_tree("root")).index, root_inode);
#endif
}

// Wraps the system layer so that one folder's listing fails or breaks off.
FileLayer layer_failing_listing(const fs::path& folder, std::optional<std::size_t> keep, FileError error) {
    FileLayer layer = system_file_layer();
    layer.list_folder = [folder, keep, error, inner = layer.list_folder](const fs::path& p)
        -> Expected<FolderListing, FileError> {
        if (p != folder) return inner(p);
        if (!keep) return unexpected(error);
        auto real = inner(p);
        if (!real) return real;
        FolderListing cut;
        for (std::size_t i = 0; i < *keep && i < real->entries.size(); ++i) {
            cut.add(real->name_of(real->entries[i]), real->entries[i].kind);
        }
        cut.error = error;
        return cut;
    };
    return layer;
}

class CollectWithSubFolders : public CollectImageFiles {
protected:
    void SetUp() override {
        CollectImageFiles::SetUp();
        touch(dir / "root/a.jpg");
        touch(dir / "root/z.png");
        fs::create_directory(dir / "root/locked");
        touch(dir / "root/locked/hidden.jpg");
        fs::create_directory(dir / "root/locked/inner");
        touch(dir / "root/locked/inner/deep.gif");
        touch(dir / "root/locked/late.png");
        fs::create_directory(dir / "root/open");
        touch(dir / "root/open/seen.bmp");
    }
    Texts expected_with_locked(const Texts& locked) const {
        return in_listing_order(root(), {{"a.jpg", {at("root/a.jpg")}},
                                         {"z.png", {at("root/z.png")}},
                                         {"locked", locked},
                                         {"open", {at("root/open/seen.bmp")}}});
    }
    Texts locked_contributions(std::size_t count) const {
        Texts out;
        const auto names = listing_order(dir / "root/locked");
        for (std::size_t i = 0; i < count && i < names.size(); ++i) {
            if (names[i] == "inner") {
                out.push_back(at("root/locked/inner/deep.gif"));
            } else {
                out.push_back(at("root/locked/" + names[i]));
            }
        }
        return out;
    }
};

TEST_F(CollectWithSubFolders, AFolderThatCannotBeListedAddsNothing) {
    for (const FileError& error : {os_error(EACCES), os_error(ENOENT), os_error(EIO)}) {
        SCOPED_TRACE(error.text);
        ScopedFileLayer layer(layer_failing_listing(dir / "root/locked", std::nullopt, error));
        EXPECT_EQ(collect(root()), expected_with_locked({}));
        EXPECT_EQ(collect(dir / "root/locked"), Texts{});
    }
}

#ifndef _WIN32
TEST_F(CollectWithSubFolders, AFolderWithoutPermissionAddsNothing) {
    if (running_as_root()) GTEST_SKIP() << "permissions do not bind root; the failing-layer case covers this";
    ASSERT_EQ(::chmod((dir / "root/locked").c_str(), 0), 0);
    EXPECT_EQ(collect(root()), expected_with_locked({}));
}
#endif

TEST_F(CollectWithSubFolders, AListingThatBreaksOffKeepsWhatCameBefore) {
    for (std::size_t keep : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
        SCOPED_TRACE(keep);
        ScopedFileLayer layer(layer_failing_listing(dir / "root/locked", keep, os_error(EIO)));
        EXPECT_EQ(collect(root()), expected_with_locked(locked_contributions(keep)));
    }
    // The given folder itself.
    ScopedFileLayer layer(layer_failing_listing(root(), 1, os_error(EIO)));
    const auto first = listing_order(root()).front();
    const Texts expected = first == "locked" ? locked_contributions(3)
                           : first == "open" ? Texts{at("root/open/seen.bmp")}
                                             : Texts{at("root/" + first)};
    EXPECT_EQ(collect(root()), expected);
}

TEST_F(CollectWithSubFolders, AnEntryThatCannotBeExaminedCountsByName) {
    fs::create_directory(dir / "root/odd.jpg");
    touch(dir / "root/odd.jpg/inside.png");
    FileLayer layer = system_file_layer();
    layer.examine_path = [bad = dir / "root/odd.jpg", inner = layer.examine_path](const fs::path& p)
        -> Expected<FileInfo, FileError> {
        if (p == bad) return unexpected(os_error(EACCES));
        return inner(p);
    };
    ScopedFileLayer scoped(std::move(layer));
    const Texts expected = in_listing_order(root(), {{"a.jpg", {at("root/a.jpg")}},
                                                     {"z.png", {at("root/z.png")}},
                                                     {"locked", locked_contributions(3)},
                                                     {"open", {at("root/open/seen.bmp")}},
                                                     {"odd.jpg", {at("root/odd.jpg")}}});
    EXPECT_EQ(collect(root()), expected);
}

TEST_F(CollectWithSubFolders, EntriesOfUnknownKindAreExamined) {
#ifndef _WIN32
    make_link("open", dir / "root/open_link");
    make_link("missing", dir / "root/gone.gif");
#endif
    fs::create_directory(dir / "root/album.png");
    const Texts real = collect(root());
    FileLayer layer = system_file_layer();
    layer.list_folder = [inner = layer.list_folder](const fs::path& p) -> Expected<FolderListing, FileError> {
        auto listing = inner(p);
        if (listing) {
            for (FolderEntry& entry : listing->entries) entry.kind = EntryKind::unknown;
        }
        return listing;
    };
    ScopedFileLayer scoped(std::move(layer));
    EXPECT_EQ(collect(root()), real);
    // open_link reaches open a second time and adds nothing.
    EXPECT_EQ(real.size(), kWindows ? 6u : 7u);
}

TEST_F(CollectWithSubFolders, ExaminesOnlyFoldersAndLinks) {
#ifndef _WIN32
    make_link("open", dir / "root/open_link");
    make_link("a.jpg", dir / "root/a_link.jpg");
#endif
    for (int i = 0; i < 30; ++i) touch(dir / ("root/open/f" + std::to_string(i) + ".png"));
    // Where the listing gives no kinds every entry has to be examined.
    const auto kinds = platform::list_folder(root());
    ASSERT_TRUE(kinds.has_value());
    if (kinds->entries.front().kind == EntryKind::unknown) GTEST_SKIP() << "this file system lists no kinds";

    std::vector<std::string> examined;
    FileLayer layer = system_file_layer();
    layer.examine_path = [&examined, inner = layer.examine_path](const fs::path& p) {
        examined.push_back(text_of(p));
        return inner(p);
    };
    ScopedFileLayer scoped(std::move(layer));
#ifdef _WIN32
    EXPECT_EQ(collect(root()).size(), 36u);
    std::vector<std::string> expected = {at("root"), at("root/locked"), at("root/locked/inner"), at("root/open")};
#else
    // open_link is examined, found to be open again, and adds nothing.
    EXPECT_EQ(collect(root()).size(), 37u);
    std::vector<std::string> expected = {at("root"),         at("root/a_link.jpg"),   at("root/locked"),
                                         at("root/locked/inner"), at("root/open"), at("root/open_link")};
#endif
    std::sort(examined.begin(), examined.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(examined, expected);
}

// ---------------------------------------------------------------------------
// A very deep tree

#ifdef _WIN32
// Runs fn on a thread with a small stack, so a walk that nests a call per
// folder would overflow where a list of pending folders does not.
template <class Fn>
void run_on_small_stack(Fn fn) {
    const auto body = [](void* arg) -> DWORD {
        (*static_cast<Fn*>(arg))();
        return 0;
    };
    const HANDLE thread = CreateThread(nullptr, 64 * 1024, body, &fn, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    ASSERT_NE(thread, nullptr);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}

// Past MAX_PATH a path needs the verbatim prefix, which the walk keeps as
// given and joins below, on a small stack as on POSIX. Wine looks every
// component of a path up anew, so the tree is some hundreds deep rather
// than the thousands of the POSIX test, which carries the stack check.
TEST(CollectImageFilesDeep, AVerbatimPathPastMaxPathIsWalkedToTheBottom) {
    TempFolder dir;
    constexpr std::size_t depth = 250;
    std::wstring bottom = L"\\\\?\\" + fs::absolute(dir.path()).native();
    const std::wstring top = bottom;
    for (std::size_t level = 0; level < depth; ++level) {
        bottom += L"\\d";
        ASSERT_TRUE(CreateDirectoryW(bottom.c_str(), nullptr)) << level << " " << GetLastError();
    }
    bottom += L"\\x.jpg";
    const HANDLE image = CreateFileW(bottom.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                     nullptr);
    ASSERT_NE(image, INVALID_HANDLE_VALUE) << GetLastError();
    CloseHandle(image);

    Texts found;
    run_on_small_stack([&] { found = collect(fs::path(top)); });
    EXPECT_EQ(found, Texts{text_of(fs::path(bottom))});

    // Removed from the bottom up, as the folder's own clean-up would need
    // the verbatim prefix too.
    DeleteFileW(bottom.c_str());
    bottom.resize(bottom.size() - 6);
    for (std::size_t level = 0; level < depth; ++level) {
        ASSERT_TRUE(RemoveDirectoryW(bottom.c_str())) << level << " " << GetLastError();
        bottom.resize(bottom.size() - 2);
    }
}
#else
// Runs fn on a thread with a small stack, so a walk that nests a call per
// folder would overflow where a list of pending folders does not.
template <class Fn>
void run_on_small_stack(Fn fn) {
    pthread_attr_t attr;
    ASSERT_EQ(::pthread_attr_init(&attr), 0);
    ASSERT_EQ(::pthread_attr_setstacksize(&attr, 256 * 1024), 0);
    pthread_t thread;
    const auto body = [](void* arg) -> void* {
        (*static_cast<Fn*>(arg))();
        return nullptr;
    };
    ASSERT_EQ(::pthread_create(&thread, &attr, body, &fn), 0);
    ::pthread_join(thread, nullptr);
    ::pthread_attr_destroy(&attr);
}

int open_descriptor_count() {
    int count = 0;
    for (auto it = fs::directory_iterator("/proc/self/fd"); it != fs::directory_iterator(); ++it) ++count;
    return count;
}

TEST(CollectImageFilesDeep, ThousandsOfFoldersDownNeedNoStackNorDescriptors) {
    TempFolder dir;
    const std::string image_name = "x.jpg";
    // As deep as a full path of the image still fits in PATH_MAX.
    const std::size_t fits = (PATH_MAX - 1 - dir.path().native().size() - 1 - image_name.size()) / 2;
    const std::size_t depth = std::min<std::size_t>(2000, fits);

    // The full path nears PATH_MAX, so build (and later remove) it one
    // relative step at a time.
    int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string bottom = dir.path().native();
    for (std::size_t level = 0; level < depth; ++level) {
        ASSERT_EQ(::mkdirat(fd, "d", 0700), 0) << level;
        const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(next, 0) << level;
        ::close(fd);
        fd = next;
        bottom += "/d";
    }
    const int image = ::openat(fd, image_name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(image, 0);
    ::close(image);
    bottom += "/" + image_name;

    // A walk that kept one listing open per level would run out here.
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(open_descriptor_count() + 16);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    Texts found;
    run_on_small_stack([&] { found = collect(dir.path()); });
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);

    EXPECT_EQ(found, Texts{bottom});
    EXPECT_GE(depth, 1500u) << "temporary folder path too long for a deep tree";

    ASSERT_EQ(::unlinkat(fd, image_name.c_str(), 0), 0);
    for (std::size_t level = 0; level < depth; ++level) {
        const int parent = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(parent, 0);
        ::close(fd);
        fd = parent;
        ASSERT_EQ(::unlinkat(fd, "d", AT_REMOVEDIR), 0) << level;
    }
    ::close(fd);
}

#endif

}  // namespace
}  // namespace kelvane
