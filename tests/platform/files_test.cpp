#include "platform/files/files.hpp"
#include "platform/process/exe_path.hpp"
#include "platform/process/os_error.hpp"

#include "tests/core/file_test_support.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <optional>
#include <thread>
#ifndef _WIN32
#include <fcntl.h>
#endif

namespace kelvane::platform {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;

TEST(OsErrorText, IsTheSystemMessageAndTheCode) {
    struct Row {
        int code;
        std::string text;
        FileErrorKind kind;
    };
    // Kinds are coarser than codes: EPERM, EACCES and EROFS all count as access_denied, while
    // ENOTDIR is other and not not_found. In the Windows row without a message, 0x2000'4321 is the
    // 536888097 of the expected text.
    const Row rows[] = {
#ifdef _WIN32
        // The wording is the system's own (Wine's differs from Windows').
        {ERROR_FILE_NOT_FOUND, system_message_text(ERROR_FILE_NOT_FOUND), FileErrorKind::not_found},
        {ERROR_PATH_NOT_FOUND, system_message_text(ERROR_PATH_NOT_FOUND), FileErrorKind::not_found},
        {ERROR_ACCESS_DENIED, system_message_text(ERROR_ACCESS_DENIED), FileErrorKind::access_denied},
        {ERROR_WRITE_PROTECT, system_message_text(ERROR_WRITE_PROTECT), FileErrorKind::access_denied},
        {ERROR_FILE_EXISTS, system_message_text(ERROR_FILE_EXISTS), FileErrorKind::already_exists},
        {ERROR_ALREADY_EXISTS, system_message_text(ERROR_ALREADY_EXISTS), FileErrorKind::already_exists},
        {ERROR_SHARING_VIOLATION, system_message_text(ERROR_SHARING_VIOLATION), FileErrorKind::other},
        {ERROR_DISK_FULL, system_message_text(ERROR_DISK_FULL), FileErrorKind::other},
        // A code without a message: the lookup's own failure is named.
        {0x2000'4321, "OS Error 536888097 (FormatMessageW() returned error 317)", FileErrorKind::other},
#else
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
#endif
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        EXPECT_EQ(os_error_text(row.code), row.text);
        // The same code goes through both functions, so the text inside a FileError cannot drift
        // from what os_error_text gives.
        const FileError e = file_error_from_code(row.code);
        EXPECT_EQ(e.text, row.text);
        EXPECT_EQ(e.kind, row.kind);
    }
}

TEST(ExecutablePath, IsThisTestProgram) {
    auto exe = executable_path();
    ASSERT_TRUE(exe.has_value()) << exe.error();
    EXPECT_TRUE(exe->is_absolute());
    EXPECT_TRUE(fs::is_regular_file(*exe));
#ifdef _WIN32
    // The expected name is that of the built test program, so renaming the build target means
    // changing it here and in the POSIX branch.
    EXPECT_EQ(exe->filename(), fs::path(L"platform_files_test.exe"));
#else
    EXPECT_EQ(exe->filename(), "platform_files_test");
    // On Linux this link leads to the running program. equivalent compares the files themselves,
    // so a different spelling of the path does not matter.
    EXPECT_TRUE(fs::equivalent(*exe, "/proc/self/exe"));
#endif
}

#ifdef _WIN32
// On Windows the "link target" is the handle's fully resolved final path;
// for a plain file that names the file itself.
TEST(ReadLink, GivesTheFinalPathOfWhatThePathNames) {
    TempFolder dir;
    write_bytes(dir / "file", "x");
    auto read = read_link(dir / "file");
    ASSERT_TRUE(read.has_value()) << read.error().text;
    EXPECT_EQ(read->filename(), fs::path(L"file"));
    // Compares the files and not the path texts, as the resolved path may be spelled differently
    // from the one passed in.
    EXPECT_EQ(identity_of(*read), identity_of(dir / "file"));
    EXPECT_EQ(read_link(dir / "missing").error().kind, FileErrorKind::not_found);
}
#else
TEST(ReadLink, GivesTheStoredTargetOfAnyLength) {
    TempFolder dir;
    // Longer than the first buffer, and exactly its size, where a naive
    // readlink loop would cut the text or stop one step too early.
    for (std::size_t length : {std::size_t{1}, std::size_t{255}, std::size_t{256}, std::size_t{257},
                               std::size_t{512}, std::size_t{3000}}) {
        SCOPED_TRACE(length);
        // Every 50th character is a slash, so no name in the target is longer than 49 letters; a
        // target of 257 has slashes at indexes 49, 99, 149, 199 and 249. Nothing needs to exist
        // there, because a symbolic link only stores the text.
        std::string target;
        while (target.size() < length) target += target.size() % 50 == 49 ? '/' : 'a';
        const fs::path link = dir / ("link" + std::to_string(length));
        fs::create_symlink(target, link);
        auto read = read_link(link);
        ASSERT_TRUE(read.has_value()) << read.error().text;
        EXPECT_EQ(read->native(), target);
    }
    // A folder exists but is not a link, which readlink reports as EINVAL and not as a missing
    // file.
    auto not_a_link = read_link(dir.path());
    ASSERT_FALSE(not_a_link.has_value());
    EXPECT_EQ(not_a_link.error().text, "Invalid argument (os error 22)");
}
#endif

#ifdef _WIN32
TEST(ExaminePath, TellsKindsAndIdentity) {
    TempFolder dir;
    write_bytes(dir / "file", "x");
    fs::create_directory(dir / "folder");

    const auto file = examine_path(dir / "file");
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->kind, FileKind::regular);
    // Windows has no POSIX mode bits to report, so the field stays empty, whereas the POSIX test
    // expects 0640.
    EXPECT_FALSE(file->permissions.has_value());
    ASSERT_TRUE(file->identity.has_value());
    EXPECT_EQ(examine_path(dir / "folder")->kind, FileKind::directory);
    // Two different entries must differ in identity, or a comparison by identity would take one
    // for the other.
    EXPECT_NE(*examine_path(dir / "folder")->identity, *file->identity);
    EXPECT_EQ(examine_link(dir / "file")->kind, FileKind::regular);
    EXPECT_EQ(examine_link(dir / "folder")->kind, FileKind::directory);
    EXPECT_EQ(examine_path(dir / "missing").error().text, not_found_error().text);
    // Windows reports a path through a file as a path not found.
    EXPECT_EQ(examine_path(dir / "file" / "x").error().text, through_a_file_error().text);
    EXPECT_EQ(examine_path(dir / "file" / "x").error().kind, FileErrorKind::not_found);
}
#else
TEST(ExaminePath, TellsKindsAndFollowsLinksOnlyWhenAsked) {
    TempFolder dir;
    write_bytes(dir / "file", "x");
    ::chmod((dir / "file").c_str(), 0640);
    fs::create_directory(dir / "folder");
    // The target is relative and is resolved from the folder that holds the link, so it finds dir
    // / "file" wherever the test runs.
    fs::create_symlink("file", dir / "link");
    fs::create_symlink("nowhere", dir / "dangling");

    EXPECT_EQ(examine_path(dir / "file")->kind, FileKind::regular);
    // Only the permission bits are expected, without the file type bits that st_mode also carries.
    EXPECT_EQ(examine_path(dir / "file")->permissions, 0640u);
    EXPECT_EQ(examine_path(dir / "folder")->kind, FileKind::directory);
    EXPECT_EQ(examine_path(dir / "link")->kind, FileKind::regular);
    EXPECT_EQ(examine_link(dir / "link")->kind, FileKind::symlink);
    EXPECT_EQ(examine_link(dir / "file")->kind, FileKind::regular);
    // A dangling link still exists as a link, so examine_link succeeds; examine_path follows it
    // and reports not_found.
    EXPECT_EQ(examine_link(dir / "dangling")->kind, FileKind::symlink);
    EXPECT_EQ(examine_path(dir / "dangling").error().kind, FileErrorKind::not_found);
    EXPECT_EQ(examine_path(dir / "missing").error().text, "No such file or directory (os error 2)");
    // ENOTDIR has the kind other here, while Windows gives not_found for the same path. Code that
    // treats such a path as missing cannot rely on the kind alone.
    EXPECT_EQ(examine_path(dir / "file" / "x").error().text, "Not a directory (os error 20)");
}
#endif

TEST(FileWrites, CreateWriteTruncateSyncRenameRemove) {
    TempFolder dir;
    const fs::path a = dir / "a";
    auto created = create_new_file(a, 0666);
    ASSERT_TRUE(created.has_value()) << created.error().text;
    ASSERT_TRUE(write_all(*created, "hello world").has_value());
    ASSERT_TRUE(set_permissions(*created, 0600).has_value());
    ASSERT_TRUE(sync_file(*created).has_value());
    ASSERT_TRUE(close_file(*created).has_value());
    EXPECT_EQ(read_bytes(a), "hello world");
#ifndef _WIN32
    EXPECT_EQ(testing_support::mode_of(a), 0600u);
#endif

    // An exclusive create never opens what is already there.
    auto again = create_new_file(a, 0666);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().kind, FileErrorKind::already_exists);
    EXPECT_EQ(again.error().text, file_exists_error().text);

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
    EXPECT_EQ(remove_file(dir / "b").error().text, not_found_error().text);
    EXPECT_EQ(open_for_overwrite(dir / "b").error().kind, FileErrorKind::not_found);
}

TEST(ReadWholeFile, ReadsEveryByte) {
    TempFolder dir;
    std::string big;
    for (int i = 0; i < 100000; ++i) big.push_back(static_cast<char>(i * 7));
    write_bytes(dir / "big", big);
    EXPECT_EQ(*read_whole_file(dir / "big"), big);
    // Every byte value, Ctrl-Z and carriage returns among them.
    std::string all;
    for (int i = 0; i < 256; ++i) all += {static_cast<char>(i), '\r', '\n'};
    write_bytes(dir / "all", all);
    EXPECT_EQ(*read_whole_file(dir / "all"), all);
    write_bytes(dir / "empty", "");
    EXPECT_EQ(*read_whole_file(dir / "empty"), "");
    EXPECT_EQ(read_whole_file(dir.path()).error().text, is_a_folder_error().text);
    EXPECT_EQ(read_whole_file(dir / "missing").error().kind, FileErrorKind::not_found);
}

#ifdef _WIN32
// A pipe with no data and a character device: a read from the pipe would
// wait for ever, so it runs on a thread of its own, and at the deadline the
// pipe is closed to set the thread free.
TEST(ReadWholeFile, APipeOrADeviceIsRefusedAtOnce) {
    auto device = read_whole_file(L"NUL");
    EXPECT_EQ(device ? "read " + std::to_string(device->size()) + " bytes" : device.error().text, "not a regular file");

    const std::wstring name = L"\\\\.\\pipe\\kelvane-test-" + std::to_wstring(GetCurrentProcessId());
    const HANDLE server = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096,
                                           4096, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    std::promise<Expected<std::string, FileError>> done;
    auto result = done.get_future();
    std::thread reader([&] { done.set_value(read_whole_file(name)); });
    const bool in_time = result.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    CloseHandle(server);
    reader.join();
    ASSERT_TRUE(in_time) << "the read waited on the pipe";
    auto read = result.get();
    EXPECT_EQ(read ? "read " + std::to_string(read->size()) + " bytes" : read.error().text, "not a regular file");
}
#else
// Each read runs in a child with a deadline and a memory limit, so a read
// that waits for a writer, or one that never reaches an end, fails the test
// instead of stalling it or filling the memory.
TEST(ReadWholeFile, APipeOrADeviceIsRefusedAtOnce) {
    TempFolder dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo((dir / "fifo-with-writer").c_str(), 0644), 0);
    fs::create_symlink("/dev/zero", dir / "zero");
    fs::create_symlink("fifo", dir / "link-to-fifo");
    // A writer that keeps its end open and never writes: a blocking read
    // would wait for it for ever.
    const int reader_end = ::open((dir / "fifo-with-writer").c_str(), O_RDONLY | O_NONBLOCK);
    const int writer_end = ::open((dir / "fifo-with-writer").c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(writer_end, 0);
    ::close(reader_end);

    const fs::path paths[] = {dir / "fifo", dir / "fifo-with-writer", dir / "link-to-fifo", dir / "zero",
                              "/dev/zero", "/dev/null", "/dev/urandom"};
    for (const fs::path& path : paths) {
        SCOPED_TRACE(path.string());
        const ChildRun run = run_in_child([&path] {
            auto read = read_whole_file(path);
            const std::string said = read ? "read " + std::to_string(read->size()) + " bytes" : read.error().text;
            ::write(2, said.data(), said.size());
            return 0;
        });
        EXPECT_TRUE(run.finished) << testing::PrintToString(run);
        EXPECT_EQ(run.exit_code, 0) << testing::PrintToString(run);
        EXPECT_EQ(run.output, "not a regular file");
    }
    ::close(writer_end);
    EXPECT_TRUE(S_ISFIFO(lstat_of(dir / "fifo").st_mode));
}

#ifdef __linux__
// A regular file that says it is empty but hands out text when read (the
// kernel's own files): the size at open bounds the read.
TEST(ReadWholeFile, ReadsNoMoreThanTheSizeAtOpen) {
    ASSERT_EQ(stat_of("/proc/self/status").st_size, 0);
    auto read = read_whole_file("/proc/self/status");
    ASSERT_TRUE(read.has_value()) << read.error().text;
    EXPECT_EQ(*read, "");
}
#endif
#endif

#ifdef _WIN32
std::uint64_t allocation_of(FileHandle file) {
    FILE_STANDARD_INFO standard{};
    if (!GetFileInformationByHandleEx(reinterpret_cast<HANDLE>(file), FileStandardInfo, &standard, sizeof standard)) {
        ADD_FAILURE() << "no file information";
    }
    return static_cast<std::uint64_t>(standard.AllocationSize.QuadPart);
}
#else
std::uint64_t allocation_of(FileHandle file) {
    struct stat st {};
    if (::fstat(static_cast<int>(file), &st) != 0) ADD_FAILURE() << "fstat: " << errno;
    return static_cast<std::uint64_t>(st.st_blocks) * 512;
}
#endif

// The error of a system that cannot raise a file's allocation: Wine, which
// runs the Windows tests here, has no such call.
std::optional<std::string> reservation_refusal() {
#ifdef _WIN32
    if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr) {
        return windows_error(ERROR_CALL_NOT_IMPLEMENTED).text;
    }
#endif
    return std::nullopt;
}

// The room is set aside, and the file keeps its length and bytes: a smaller
// reservation never cuts it, a larger one never lengthens it. A system that
// cannot reserve says so and changes nothing either.
TEST(ReserveSpace, KeepsTheLengthAndTheBytes) {
    const std::string content(10000, 'x');
    for (std::uint64_t length : {std::uint64_t{0}, std::uint64_t{10}, std::uint64_t{10000},
                                 std::uint64_t{1} << 20}) {
        SCOPED_TRACE(length);
        TempFolder dir;
        write_bytes(dir / "f", content);
        auto file = open_for_overwrite(dir / "f");
        ASSERT_TRUE(file.has_value());
        const std::uint64_t allocated = allocation_of(*file);
        auto reserved = reserve_space(*file, length);
        if (length > allocated && reservation_refusal()) {
            ASSERT_FALSE(reserved.has_value());
            EXPECT_EQ(reserved.error().text, *reservation_refusal());
        } else {
            ASSERT_TRUE(reserved.has_value()) << reserved.error().text;
            EXPECT_GE(allocation_of(*file), length);
        }
        ASSERT_TRUE(close_file(*file).has_value());
        EXPECT_EQ(read_bytes(dir / "f"), content);
    }
}

#ifndef _WIN32
TEST(CreateNewFile, GivesTheBitsLessTheUmask) {
    struct Row {
        std::uint32_t asked;
        mode_t umask;
        unsigned made;
    };
    const Row rows[] = {{0600, 022, 0600}, {0666, 022, 0644}, {0666, 077, 0600}, {0640, 0, 0640}, {0, 022, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << std::oct << row.asked << " under " << row.umask);
        TempFolder dir;
        const mode_t previous = ::umask(row.umask);
        auto file = create_new_file(dir / "f", row.asked);
        ::umask(previous);
        ASSERT_TRUE(file.has_value()) << file.error().text;
        ASSERT_TRUE(close_file(*file).has_value());
        EXPECT_EQ(testing_support::mode_of(dir / "f"), row.made);
    }
}
#endif

// The permission bits on POSIX, the read-only attribute on Windows.
TEST(CheckWritable, FollowsWhatMakesAFileReadOnly) {
#ifndef _WIN32
    if (testing_support::running_as_root()) GTEST_SKIP() << "permission bits do not bind root";
#endif
    TempFolder dir;
    write_bytes(dir / "f", "x");
    // The check passes first, so the refusal after make_read_only can only come from that change.
    EXPECT_TRUE(check_writable(dir / "f").has_value());
    make_read_only(dir / "f");
    EXPECT_EQ(check_writable(dir / "f").error().text, access_denied_error().text);
    EXPECT_EQ(check_writable(dir / "f").error().kind, FileErrorKind::access_denied);
}

TEST(CheckWritable, AMissingFileIsNotFound) {
    TempFolder dir;
    // A missing file must not be reported as access_denied, so that callers can tell it from a
    // read-only one.
    EXPECT_EQ(check_writable(dir / "missing").error().kind, FileErrorKind::not_found);
}

}  // namespace
}  // namespace kelvane::platform
