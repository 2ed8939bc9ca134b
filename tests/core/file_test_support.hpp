#pragma once

// Helpers for tests that work on real files in a temporary folder of their
// own, through the file layer.

#include "app/core/file_layer.hpp"
#include "platform/paths/path_text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <csignal>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace kelvane::testing_support {

namespace fs = std::filesystem;

// config.json as the program writes it for the default record.
inline constexpr std::string_view kDefaultText =
    "{\n"
    "  \"interval\": 60,\n"
    "  \"startDt\": null,\n"
    "  \"endDt\": null,\n"
    "  \"weekly\": null,\n"
    "  \"monthly\": null,\n"
    "  \"defaultWallpaperPath\": null,\n"
    "  \"fileTargets\": [],\n"
    "  \"random\": true,\n"
    "  \"windowWidth\": null,\n"
    "  \"windowHeight\": null,\n"
    "  \"windowMinimized\": null\n"
    "}";

inline const std::string kMissingLine = "config.json not found. Creating default config.\n";

// A path from UTF-8 text, never through the Windows code page.
inline fs::path utf8_path(std::string_view text) { return platform::path_from_utf8(text); }
// A path's text form (UTF-8, U+FFFD for what is not text).
inline std::string text_of(const fs::path& p) { return platform::path_text_form(p); }

// A fresh folder, removed with everything in it at the end, even where a
// test took away its permissions (POSIX) or made files read-only (Windows).
class TempFolder {
public:
#ifdef _WIN32
    TempFolder() {
        std::random_device random;
        for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
            const fs::path candidate = fs::temp_directory_path() / ("kelvane-" + std::to_string(random()));
            std::error_code ec;
            if (fs::create_directory(candidate, ec)) path_ = candidate;
        }
        if (path_.empty()) ADD_FAILURE() << "no temporary folder";
    }
    ~TempFolder() {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
        }
        fs::remove_all(path_, ec);
    }
#else
    TempFolder() {
        std::string pattern = (fs::path(::testing::TempDir()) / "kelvane-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            if (!it->is_symlink()) ::chmod(it->path().c_str(), 0700);
        }
        ::chmod(path_.c_str(), 0700);
        fs::remove_all(path_, ec);
    }
#endif
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const fs::path& path() const { return path_; }
    fs::path operator/(const fs::path& name) const { return path_ / name; }

    // The names in the folder as text, sorted.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(path_)) out.push_back(text_of(entry.path().filename()));
        std::sort(out.begin(), out.end());
        return out;
    }

private:
    fs::path path_;
};

inline std::string read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_bytes(const fs::path& p, std::string_view bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

#ifndef _WIN32
inline struct stat stat_of(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) ADD_FAILURE() << "stat " << p << ": " << errno;
    return st;
}

inline struct stat lstat_of(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) ADD_FAILURE() << "lstat " << p << ": " << errno;
    return st;
}

inline unsigned mode_of(const fs::path& p) { return stat_of(p).st_mode & 07777; }

// Permission bits do not bind root; tests of real permissions skip there
// and rely on their failing-layer twins.
inline bool running_as_root() { return ::geteuid() == 0; }

// How a body run by run_in_child ended.
struct ChildRun {
    bool finished = false;  // ended by itself before the deadline
    int exit_code = -1;     // when it exited
    int signal = 0;         // when a signal ended it
    std::string output;     // what it wrote to its standard error stream
};

// Runs body in a child process, with its standard error stream on a pipe,
// its address space limited and a deadline after which it is killed: code
// that hangs or eats memory then fails the test instead of stalling it or
// exhausting the machine. The child exits with what body returns, or 125
// after an exception.
inline ChildRun run_in_child(const std::function<int()>& body,
                             std::chrono::milliseconds deadline = std::chrono::seconds(10),
                             rlim_t address_space = rlim_t{1} << 30) {
    ChildRun run;
    int out[2];
    if (::pipe(out) != 0) {
        ADD_FAILURE() << "pipe: " << errno;
        return run;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << errno;
        ::close(out[0]);
        ::close(out[1]);
        return run;
    }
    if (pid == 0) {
        ::close(out[0]);
        ::dup2(out[1], 2);
        ::close(out[1]);
        const rlimit limit{address_space, address_space};
        ::setrlimit(RLIMIT_AS, &limit);
        // Nothing may leave the child but its exit: an exception would run
        // on into the test program's own code.
        int code = 125;
        try {
            code = body();
        } catch (const std::exception& e) {
            const std::string said = std::string("uncaught exception: ") + e.what();
            ::write(2, said.data(), said.size());
        } catch (...) {
            ::write(2, "uncaught exception", 18);
        }
        ::_exit(code);
    }
    ::close(out[1]);
    const auto end = std::chrono::steady_clock::now() + deadline;
    bool open = true;
    while (open) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char chunk[4096];
        const ssize_t n = ::read(out[0], chunk, sizeof chunk);
        if (n <= 0) open = n < 0 && errno == EINTR;
        if (n > 0) run.output.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    pid_t ended = 0;
    while ((ended = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end) {
        ::usleep(10000);
    }
    if (ended == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return run;
    }
    run.finished = true;
    if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    return run;
}

inline void PrintTo(const ChildRun& run, std::ostream* os) {
    *os << (run.finished ? "finished" : "killed at the deadline") << ", exit " << run.exit_code << ", signal "
        << run.signal << ", output " << ::testing::PrintToString(run.output);
}
#endif

// A file error as the system would give it.
inline FileError os_error(int code) { return platform::file_error_from_code(code); }

// A system error as the running system gives it: the code the file layer
// sees and the text it must carry. POSIX texts are written out here. Windows
// words its messages its own way (and Wine otherwise than Windows), so there
// the text is the system's message for the code, looked up here on its own,
// then " (os error N)".
struct SystemError {
    int code = 0;
    std::string text;
    FileError error() const { return os_error(code); }
};

#ifdef _WIN32
inline std::string system_message_text(int code) {
    wchar_t message[2048];
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                  static_cast<DWORD>(code), 0, message, 2048, nullptr);
    if (length == 0) ADD_FAILURE() << "no system message for " << code;
    while (length > 0 && (message[length - 1] == L'\r' || message[length - 1] == L'\n' || message[length - 1] == L' ')) {
        --length;
    }
    return text_of(fs::path(std::wstring(message, length))) + " (os error " + std::to_string(code) + ")";
}
inline SystemError windows_error(int code) { return {code, system_message_text(code)}; }
#define KELVANE_SYSTEM_ERROR(posix_code, posix_text, windows_code) windows_error(windows_code)
#else
#define KELVANE_SYSTEM_ERROR(posix_code, posix_text, windows_code) SystemError{posix_code, posix_text}
#endif

inline SystemError access_denied_error() {
    return KELVANE_SYSTEM_ERROR(EACCES, "Permission denied (os error 13)", ERROR_ACCESS_DENIED);
}
inline SystemError io_error() { return KELVANE_SYSTEM_ERROR(EIO, "Input/output error (os error 5)", ERROR_IO_DEVICE); }
inline SystemError disk_full_error() {
    return KELVANE_SYSTEM_ERROR(ENOSPC, "No space left on device (os error 28)", ERROR_DISK_FULL);
}
inline SystemError quota_error() {
    return KELVANE_SYSTEM_ERROR(EDQUOT, "Disk quota exceeded (os error 122)", ERROR_HANDLE_DISK_FULL);
}
inline SystemError file_exists_error() { return KELVANE_SYSTEM_ERROR(EEXIST, "File exists (os error 17)", ERROR_FILE_EXISTS); }
inline SystemError not_found_error() {
    return KELVANE_SYSTEM_ERROR(ENOENT, "No such file or directory (os error 2)", ERROR_FILE_NOT_FOUND);
}
// A path that goes on through a file: the POSIX "not a directory", which
// Windows reports as a path not found.
inline SystemError through_a_file_error() {
    return KELVANE_SYSTEM_ERROR(ENOTDIR, "Not a directory (os error 20)", ERROR_PATH_NOT_FOUND);
}
// A folder met where a file was meant (read, or replaced by a rename):
// POSIX says what it is, Windows refuses access.
inline SystemError is_a_folder_error() {
    return KELVANE_SYSTEM_ERROR(EISDIR, "Is a directory (os error 21)", ERROR_ACCESS_DENIED);
}
inline SystemError read_only_volume_error() {
    return KELVANE_SYSTEM_ERROR(EROFS, "Read-only file system (os error 30)", ERROR_WRITE_PROTECT);
}
inline SystemError not_permitted_error() {
    return KELVANE_SYSTEM_ERROR(EPERM, "Operation not permitted (os error 1)", ERROR_PRIVILEGE_NOT_HELD);
}
inline SystemError cross_device_error() {
    return KELVANE_SYSTEM_ERROR(EXDEV, "Invalid cross-device link (os error 18)", ERROR_NOT_SAME_DEVICE);
}
#undef KELVANE_SYSTEM_ERROR

// Makes a file one that this process may not write: its permission bits on
// POSIX (which do not bind root), its read-only attribute on Windows.
inline void make_read_only(const fs::path& p) {
#ifdef _WIN32
    SetFileAttributesW(p.c_str(), FILE_ATTRIBUTE_READONLY);
#else
    ::chmod(p.c_str(), 0444);
#endif
}

inline void make_writable(const fs::path& p) {
#ifdef _WIN32
    SetFileAttributesW(p.c_str(), FILE_ATTRIBUTE_NORMAL);
#else
    ::chmod(p.c_str(), 0644);
#endif
}

// A path that is not valid text, between two ASCII parts: a byte that is not
// UTF-8 on POSIX, an unpaired surrogate on Windows. Its text form has one
// U+FFFD in that place on both.
inline fs::path path_with_invalid_text(std::string_view before, std::string_view after) {
#ifdef _WIN32
    std::wstring units(before.begin(), before.end());
    units.push_back(static_cast<wchar_t>(0xD800));
    units.append(after.begin(), after.end());
    return fs::path(units);
#else
    std::string bytes(before);
    bytes.push_back('\xFF');
    bytes.append(after);
    return fs::path(bytes);
#endif
}

// Which file a path finally names, as the file layer identifies it.
inline FileIdentity identity_of(const fs::path& p) {
    auto info = platform::examine_path(p);
    if (!info || !info->identity) {
        ADD_FAILURE() << "no identity for " << text_of(p);
        return {};
    }
    return *info->identity;
}

// The system layer, with the executable placed in folder.
inline FileLayer layer_with_exe_in(const fs::path& folder) {
    FileLayer layer = system_file_layer();
    const fs::path exe = folder / "kelvane";
    layer.executable_path = [exe]() -> Expected<fs::path, std::string> { return exe; };
    return layer;
}

// Counts the operations that change something on the disk.
struct ChangeCounter {
    int creates = 0;
    int overwrites = 0;
    int renames = 0;
    int removes = 0;
    int total() const { return creates + overwrites + renames + removes; }
};

inline void count_changes(FileLayer& layer, ChangeCounter& counter) {
    layer.create_new_file = [&counter, inner = layer.create_new_file](const fs::path& p, std::uint32_t mode) {
        ++counter.creates;
        return inner(p, mode);
    };
    layer.open_for_overwrite = [&counter, inner = layer.open_for_overwrite](const fs::path& p) {
        ++counter.overwrites;
        return inner(p);
    };
    layer.rename_replace = [&counter, inner = layer.rename_replace](const fs::path& a, const fs::path& b) {
        ++counter.renames;
        return inner(a, b);
    };
    layer.remove_file = [&counter, inner = layer.remove_file](const fs::path& p) {
        ++counter.removes;
        return inner(p);
    };
}

// Refuses every change the layer would make outside folder, and notes the
// path: a test that points config.json at a system file (/dev/null) can
// never damage it, even when the code under test is wrong.
inline void confine_changes(FileLayer& layer, const fs::path& folder, std::vector<std::string>& outside) {
    auto inside = [folder = folder.lexically_normal()](const fs::path& p) {
        const fs::path relative = p.lexically_normal().lexically_relative(folder);
        return !relative.empty() && *relative.begin() != "..";
    };
    auto refuse = [&outside](const fs::path& p) {
        outside.push_back(text_of(p));
        return unexpected(access_denied_error().error());
    };
    layer.create_new_file = [=, inner = layer.create_new_file](const fs::path& p,
                                                                std::uint32_t mode) -> Expected<FileHandle, FileError> {
        if (!inside(p)) return refuse(p);
        return inner(p, mode);
    };
    layer.open_for_overwrite = [=, inner = layer.open_for_overwrite](const fs::path& p) -> Expected<FileHandle, FileError> {
        if (!inside(p)) return refuse(p);
        return inner(p);
    };
    layer.rename_replace = [=, inner = layer.rename_replace](const fs::path& a,
                                                              const fs::path& b) -> Expected<void, FileError> {
        if (!inside(a)) return refuse(a);
        if (!inside(b)) return refuse(b);
        return inner(a, b);
    };
    layer.remove_file = [=, inner = layer.remove_file](const fs::path& p) -> Expected<void, FileError> {
        if (!inside(p)) return refuse(p);
        return inner(p);
    };
}

}  // namespace kelvane::testing_support
