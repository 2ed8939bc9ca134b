#include "platform/console/diagnostics.hpp"

#include "tests/core/file_test_support.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace kelvane::platform {
namespace {

TEST(WriteDiagnosticLine, WritesTheTextAndOneLineFeed) {
    // The length 8 keeps the zero byte and the "byte" after it; built from the bare literal, the
    // string would end at "nul".
    const std::string rows[] = {"", "config.json not found. Creating default config.",
                                "failed to set wallpaper: \xE5\xA3\x81 (os error 5)", std::string("nul\0byte", 8)};
    for (const std::string& text : rows) {
        SCOPED_TRACE(text);
        ::testing::internal::CaptureStderr();
        write_diagnostic_line(text);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), text + "\n");
    }
}

TEST(WriteDiagnosticLine, LinesFromSeveralThreadsNeverMix) {
    constexpr int kThreads = 4;
    constexpr int kLines = 500;
    ::testing::internal::CaptureStderr();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            // Long lines, so a line written in parts would be caught.
            const std::string body(5000, static_cast<char>('a' + t));
            for (int i = 0; i < kLines; ++i) write_diagnostic_line(std::to_string(t) + ":" + body);
        });
    }
    for (auto& th : threads) th.join();
    const std::string out = ::testing::internal::GetCapturedStderr();

    std::vector<int> counts(kThreads, 0);
    std::size_t start = 0;
    while (start < out.size()) {
        const std::size_t end = out.find('\n', start);
        ASSERT_NE(end, std::string::npos);
        const std::string line = out.substr(start, end - start);
        const int t = line[0] - '0';
        ASSERT_TRUE(t >= 0 && t < kThreads) << line.substr(0, 20);
        ASSERT_EQ(line, std::to_string(t) + ":" + std::string(5000, static_cast<char>('a' + t)));
        ++counts[t];
        start = end + 1;
    }
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(counts[t], kLines);
}

// The line, whole and alone, then the end each promises: an abort (a signal
// on POSIX, status 3 from the C runtime on Windows) or status 1.
TEST(LineThenStopDeathTest, WritesTheLineThenAbortsOrExits) {
#ifdef _WIN32
    const auto aborted = ::testing::ExitedWithCode(3);
#else
    const auto aborted = ::testing::KilledBySignal(SIGABRT);
#endif
    EXPECT_EXIT(abort_with_line("ready: rotation control is not registered"), aborted,
                "^ready: rotation control is not registered\n$");
    EXPECT_EXIT(exit_with_line("failed to get exe dir"), ::testing::ExitedWithCode(1), "^failed to get exe dir\n$");
}

#ifdef _WIN32
// Puts a handle in place of the process's standard error handle for its
// lifetime; nullptr stands for a program started without one.
class StderrReplaced {
public:
    explicit StderrReplaced(HANDLE handle) : saved_(GetStdHandle(STD_ERROR_HANDLE)) {
        SetStdHandle(STD_ERROR_HANDLE, handle);
    }
    ~StderrReplaced() { SetStdHandle(STD_ERROR_HANDLE, saved_); }

private:
    HANDLE saved_;
};

TEST(WriteDiagnosticLine, WithoutAStreamTheLineGoesNowhere) {
    StderrReplaced none(nullptr);
    // Set after the swap, so that nothing SetStdHandle does to the last error can affect the
    // check.
    SetLastError(ERROR_NO_MORE_FILES);
    write_diagnostic_line("nobody hears this");
    // The caller's own error state is not disturbed either.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
}

// What a line written now to a working stream (a file) leaves in it.
std::string line_in_a_file(const std::string& text) {
    testing_support::TempFolder dir;
    const std::filesystem::path log = dir / "err.log";
    const HANDLE file = CreateFileW(log.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        ADD_FAILURE() << "no log file";
        return {};
    }
    {
        StderrReplaced to_file(file);
        write_diagnostic_line(text);
    }
    CloseHandle(file);
    return testing_support::read_bytes(log);
}

// The write fails (the pipe is broken): the line is dropped, the caller
// goes on with its own error state, and nothing of the line is held back
// for the next stream.
TEST(WriteDiagnosticLine, AReaderThatHasGoneDoesNotStopTheProgram) {
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 0));
    CloseHandle(read_end);
    {
        StderrReplaced broken(write_end);
        SetLastError(ERROR_NO_MORE_FILES);
        write_diagnostic_line("into a closed pipe");
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
        write_diagnostic_line("and again");
    }
    CloseHandle(write_end);
    EXPECT_EQ(line_in_a_file("the next line"), "the next line\n");
}

// A file gets the bytes as they are: UTF-8, one bare line feed per line, no
// carriage return added as a text-mode stream would.
TEST(WriteDiagnosticLine, AFileGetsTheLinesByteForByte) {
    testing_support::TempFolder dir;
    const std::filesystem::path log = dir / "err.log";
    const HANDLE file = CreateFileW(log.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    {
        StderrReplaced to_file(file);
        write_diagnostic_line("config.json not found. Creating default config.");
        write_diagnostic_line("failed to set wallpaper: \xE5\xA3\x81\xF0\x9F\x8C\x84 (os error 5)");
        write_diagnostic_line("");
    }
    CloseHandle(file);
    EXPECT_EQ(testing_support::read_bytes(log),
              "config.json not found. Creating default config.\n"
              "failed to set wallpaper: \xE5\xA3\x81\xF0\x9F\x8C\x84 (os error 5)\n"
              "\n");
}

TEST(WriteDiagnosticLine, AStreamThatRefusesWritesDropsTheLine) {
    testing_support::TempFolder dir;
    const std::filesystem::path log = dir / "err.log";
    testing_support::write_bytes(log, "before");
    // Opened for reading only, so the handle is valid but the system refuses writes through it.
    const HANDLE read_only = CreateFileW(log.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(read_only, INVALID_HANDLE_VALUE);
    {
        StderrReplaced refusing(read_only);
        write_diagnostic_line("no way in");
    }
    CloseHandle(read_only);
    EXPECT_EQ(testing_support::read_bytes(log), "before");
}
#else
// Puts fd in place of the standard error stream for its lifetime.
class StderrReplaced {
public:
    // dup keeps the old stream open under another number before descriptor 2 is closed or
    // replaced. A negative fd asks for no stream at all.
    explicit StderrReplaced(int fd) : saved_(::dup(STDERR_FILENO)) {
        if (fd < 0) {
            ::close(STDERR_FILENO);
        } else {
            ::dup2(fd, STDERR_FILENO);
        }
    }
    ~StderrReplaced() {
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }

private:
    int saved_;
};

TEST(WriteDiagnosticLine, WithoutAStreamTheLineGoesNowhere) {
    StderrReplaced none(-1);
    // A write to the closed descriptor would set EBADF, so a changed errno would show here.
    errno = EAGAIN;
    write_diagnostic_line("nobody hears this");
    // The caller's own error state is not disturbed either.
    EXPECT_EQ(errno, EAGAIN);
}

TEST(WriteDiagnosticLine, AReaderThatHasGoneDoesNotStopTheProgram) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    {
        StderrReplaced broken(fds[1]);
        write_diagnostic_line("into a closed pipe");  // would raise SIGPIPE
        write_diagnostic_line("and again");
    }
    ::close(fds[1]);
    // The held-back signal was taken off, not left pending for later.
    sigset_t pending;
    // sigpending lists signals that are blocked and not yet delivered, so a SIGPIPE left over from
    // either write would appear.
    ASSERT_EQ(sigpending(&pending), 0);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

// What a line written now to a working stream (a file) leaves in it.
std::string line_in_a_file(const std::string& text) {
    testing_support::TempFolder dir;
    const std::filesystem::path log = dir / "err.log";
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        ADD_FAILURE() << "no log file";
        return {};
    }
    {
        StderrReplaced to_file(fd);
        write_diagnostic_line(text);
    }
    ::close(fd);
    return testing_support::read_bytes(log);
}

// A stream with no room: a full device, and a pipe that cannot take another
// byte without waiting. The line is dropped, the caller goes on with its own
// errno, the stream gets no part of the line, and nothing of it is held back
// to come out with the next line.
TEST(WriteDiagnosticLine, AFullStreamDropsTheLine) {
    const std::string line = "no space for this";
    {
        SCOPED_TRACE("/dev/full");
        const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0) << "no /dev/full";
        {
            StderrReplaced full(fd);
            errno = ENOTTY;
            write_diagnostic_line(line);
            EXPECT_EQ(errno, ENOTTY);
        }
        ::close(fd);
        EXPECT_EQ(line_in_a_file("the next line"), "the next line\n");
    }
    {
        SCOPED_TRACE("a full pipe");
        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
        const std::string filler(4096, 'f');
        std::size_t filled = 0;
        for (;;) {
            const ssize_t n = ::write(fds[1], filler.data(), filler.size());
            if (n <= 0) break;
            filled += static_cast<std::size_t>(n);
        }
        ASSERT_EQ(errno, EAGAIN);
        {
            StderrReplaced full(fds[1]);
            errno = ENOTTY;
            write_diagnostic_line(line);
            EXPECT_EQ(errno, ENOTTY);
        }
        ::close(fds[1]);
        std::string held;
        char buffer[65536];
        for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) held.append(buffer, static_cast<std::size_t>(n));
        ::close(fds[0]);
        EXPECT_EQ(held.size(), filled);
        EXPECT_EQ(held.find_first_not_of('f'), std::string::npos);
        EXPECT_EQ(line_in_a_file("the next line"), "the next line\n");
    }
}

TEST(WriteDiagnosticLine, AFileGetsTheLinesByteForByte) {
    testing_support::TempFolder dir;
    const std::filesystem::path log = dir / "err.log";
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    {
        StderrReplaced to_file(fd);
        write_diagnostic_line("config.json not found. Creating default config.");
        write_diagnostic_line("failed to set wallpaper: \xE5\xA3\x81\xF0\x9F\x8C\x84 (os error 5)");
        // An empty text still makes a line, the lone line feed at the end of the expected bytes.
        write_diagnostic_line("");
    }
    ::close(fd);
    EXPECT_EQ(testing_support::read_bytes(log),
              "config.json not found. Creating default config.\n"
              "failed to set wallpaper: \xE5\xA3\x81\xF0\x9F\x8C\x84 (os error 5)\n"
              "\n");
}
#endif

}  // namespace
}  // namespace kelvane::platform
