#include "platform/files/files.hpp"
#include "platform/process/exe_path.hpp"
#include "platform/process/os_error.hpp"

#include "tests/core/file_test_support.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace kelvane::platform {
namespace {

namespace fs = std::filesystem;
using testing_support::read_bytes;
using testing_support::TempFolder;
using testing_support::write_bytes;

TEST(OsErrorText, IsTheSystemMessageAndTheCode) {
    struct Row {
        int code;
        const char* text;
        FileErrorKind kind;
    };
    const Row rows[] = {
        {EPERM, "Operation not permitted (os error 1)", FileErrorKind::access_denied},
        {ENOENT, "No such file or directory (os error 2)", FileErrorKind::not_found},
        {EIO, "Input/output error (os error 5)", FileErrorKind::other},
        {EACCES, "Permission denied (os error 13)", FileErrorKind::access_denied},
        {EEXIST, "File exists (os error 17)", FileErrorKind::already_exists},
        {ENOTDIR, "Not a directory (os error 20)", FileErrorKind::other},
        {EISDIR, "Is a directory (os error 21)", FileErrorKind::other},
        {ENOSPC, "No space left on device (os error 28)", FileErrorKind::other},
        {EROFS, "Read-only file system (os error 30)", FileErrorKind::access_denied},
        {ELOOP, "Too many levels of symbolic links (os error 40)", FileErrorKind::other},
        {9999, "Unknown error 9999 (os error 9999)", FileErrorKind::other},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        EXPECT_EQ(os_error_text(row.code), row.text);
        const FileError e = file_error_from_code(row.code);
        EXPECT_EQ(e.text, row.text);
        EXPECT_EQ(e.kind, row.kind);
    }
}

TEST(ExecutablePath, IsThisTestProgram) {
    auto exe = executable_path();
    ASSERT_TRUE(exe.has_value()) << exe.error();
    EXPECT_TRUE(exe->is_absolute());
    EXPECT_EQ(exe->filename(), "platform_files_test");
    EXPECT_TRUE(fs::is_regular_file(*exe));
    EXPECT_TRUE(fs::equivalent(*exe, "/proc/self/exe"));
}

TEST(ReadLink, GivesTheStoredTargetOfAnyLength) {
    TempFolder dir;
    // Longer than the first buffer, and exactly its size, where a naive
    // readlink loop would cut the text or stop one step too early.
    for (std::size_t length : {std::size_t{1}, std::size_t{255}, std::size_t{256}, std::size_t{257},
                               std::size_t{512}, std::size_t{3000}}) {
        SCOPED_TRACE(length);
        std::string target;
        while (target.size() < length) target += target.size() % 50 == 49 ? '/' : 'a';
        const fs::path link = dir / ("link" + std::to_string(length));
        fs::create_symlink(target, link);
        auto read = read_link(link);
        ASSERT_TRUE(read.has_value()) << read.error().text;
        EXPECT_EQ(read->native(), target);
    }
    auto not_a_link = read_link(dir.path());
    ASSERT_FALSE(not_a_link.has_value());
    EXPECT_EQ(not_a_link.error().text, "Invalid argument (os error 22)");
}

TEST(ExaminePath, TellsKindsAndFollowsLinksOnlyWhenAsked) {
    TempFolder dir;
    write_bytes(dir / "file", "x");
    ::chmod((dir / "file").c_str(), 0640);
    fs::create_directory(dir / "folder");
    fs::create_symlink("file", dir / "link");
    fs::create_symlink("nowhere", dir / "dangling");

    EXPECT_EQ(examine_path(dir / "file")->kind, FileKind::regular);
    EXPECT_EQ(examine_path(dir / "file")->permissions, 0640u);
    EXPECT_EQ(examine_path(dir / "folder")->kind, FileKind::directory);
    EXPECT_EQ(examine_path(dir / "link")->kind, FileKind::regular);
    EXPECT_EQ(examine_link(dir / "link")->kind, FileKind::symlink);
    EXPECT_EQ(examine_link(dir / "file")->kind, FileKind::regular);
    EXPECT_EQ(examine_link(dir / "dangling")->kind, FileKind::symlink);
    EXPECT_EQ(examine_path(dir / "dangling").error().kind, FileErrorKind::not_found);
    EXPECT_EQ(examine_path(dir / "missing").error().text, "No such file or directory (os error 2)");
    EXPECT_EQ(examine_path(dir / "file" / "x").error().text, "Not a directory (os error 20)");
}

TEST(FileWrites, CreateWriteTruncateSyncRenameRemove) {
    TempFolder dir;
    const fs::path a = dir / "a";
    auto created = create_new_file(a);
    ASSERT_TRUE(created.has_value()) << created.error().text;
    ASSERT_TRUE(write_all(*created, "hello world").has_value());
    ASSERT_TRUE(set_permissions(*created, 0600).has_value());
    ASSERT_TRUE(sync_file(*created).has_value());
    ASSERT_TRUE(close_file(*created).has_value());
    EXPECT_EQ(read_bytes(a), "hello world");
    EXPECT_EQ(testing_support::mode_of(a), 0600u);

    // An exclusive create never opens what is already there.
    auto again = create_new_file(a);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().kind, FileErrorKind::already_exists);
    EXPECT_EQ(again.error().text, "File exists (os error 17)");

    auto overwrite = open_for_overwrite(a);
    ASSERT_TRUE(overwrite.has_value());
    ASSERT_TRUE(write_all(*overwrite, "HEL").has_value());
    EXPECT_EQ(read_bytes(a), "HELlo world");
    ASSERT_TRUE(truncate_file(*overwrite, 3).has_value());
    ASSERT_TRUE(close_file(*overwrite).has_value());
    EXPECT_EQ(read_bytes(a), "HEL");

    write_bytes(dir / "b", "old");
    ASSERT_TRUE(rename_replace(a, dir / "b").has_value());
    EXPECT_EQ(read_bytes(dir / "b"), "HEL");
    EXPECT_FALSE(fs::exists(a));
    EXPECT_EQ(rename_replace(a, dir / "b").error().kind, FileErrorKind::not_found);

    sync_folder(dir.path());
    sync_folder(dir / "missing");  // best effort: no error to give

    ASSERT_TRUE(remove_file(dir / "b").has_value());
    EXPECT_EQ(remove_file(dir / "b").error().text, "No such file or directory (os error 2)");
    EXPECT_EQ(open_for_overwrite(dir / "b").error().kind, FileErrorKind::not_found);
}

TEST(ReadWholeFile, ReadsEveryByte) {
    TempFolder dir;
    std::string big;
    for (int i = 0; i < 100000; ++i) big.push_back(static_cast<char>(i * 7));
    write_bytes(dir / "big", big);
    EXPECT_EQ(*read_whole_file(dir / "big"), big);
    write_bytes(dir / "empty", "");
    EXPECT_EQ(*read_whole_file(dir / "empty"), "");
    EXPECT_EQ(read_whole_file(dir.path()).error().text, "Is a directory (os error 21)");
    EXPECT_EQ(read_whole_file(dir / "missing").error().kind, FileErrorKind::not_found);
}

TEST(CheckWritable, FollowsThePermissionBits) {
    if (testing_support::running_as_root()) GTEST_SKIP() << "permission bits do not bind root";
    TempFolder dir;
    write_bytes(dir / "f", "x");
    EXPECT_TRUE(check_writable(dir / "f").has_value());
    ::chmod((dir / "f").c_str(), 0444);
    EXPECT_EQ(check_writable(dir / "f").error().text, "Permission denied (os error 13)");
}

TEST(CheckWritable, AMissingFileIsNotFound) {
    TempFolder dir;
    EXPECT_EQ(check_writable(dir / "missing").error().kind, FileErrorKind::not_found);
}

}  // namespace
}  // namespace kelvane::platform
