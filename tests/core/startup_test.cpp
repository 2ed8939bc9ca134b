// Runs the start-up load as a program from a folder of the test's own: the
// executable's real path decides where config.json goes. The whole program
// needs a display; the tests under Xvfb start it for real.

#include "platform/process/single_start.hpp"
#include "tests/core/file_test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace kelvane {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;

struct ProgramRun {
    int status;
    std::string err;
};

#ifdef _WIN32
// The program's file name in a folder.
const fs::path kProgram = L"kelvane.exe";

// The probe is built beside this test; its build path is a POSIX one.
fs::path probe_program() {
    std::wstring module(32768, L'\0');
    module.resize(GetModuleFileNameW(nullptr, module.data(), static_cast<DWORD>(module.size())));
    return fs::path(module).parent_path() / L"startup_probe.exe";
}
#define KELVANE_STARTUP_PROBE_PATH probe_program()

// Starts the program with its standard error stream in err_file and no
// other stream, and waits for it; status is its exit code.
ProgramRun run(const fs::path& exe, const fs::path& err_file) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const HANDLE err = CreateFileW(err_file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    if (err == INVALID_HANDLE_VALUE) {
        ADD_FAILURE() << "cannot create " << text_of(err_file);
        return {-1, ""};
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdError = err;
    std::wstring command_line = L"\"" + exe.native() + L"\"";
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessW(exe.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &startup, &process);
    const DWORD start_error = GetLastError();
    CloseHandle(err);
    if (!started) {
        ADD_FAILURE() << "cannot start " << text_of(exe) << ": " << start_error;
        return {-1, ""};
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return {static_cast<int>(code), read_bytes(err_file)};
}
#else
const fs::path kProgram = "kelvane";
#define KELVANE_STARTUP_PROBE_PATH fs::path(KELVANE_STARTUP_PROBE)

ProgramRun run(const fs::path& exe, const fs::path& err_file) {
    const std::string command = "'" + exe.string() + "' 2>'" + err_file.string() + "' </dev/null >/dev/null";
    const int status = std::system(command.c_str());
    return {status, read_bytes(err_file)};
}
#endif

TEST(Startup, CreatesTheDefaultFileBesideTheExecutableOnce) {
    TempFolder dir;
    TempFolder out;
    fs::copy_file(KELVANE_STARTUP_PROBE_PATH, dir / kProgram);

    const ProgramRun first = run(dir / kProgram, out / "err");
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.err, "config.json not found. Creating default config.\n");
    const std::string created = read_bytes(dir / "config.json");
    EXPECT_EQ(created, kDefaultText);

    const ProgramRun second = run(dir / kProgram, out / "err");
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(second.err, "");
    EXPECT_EQ(read_bytes(dir / "config.json"), created);
}

#ifdef _WIN32
// The folder is found through GetModuleFileNameW, whatever its name holds:
// characters outside the ANSI code page, one above U+FFFF among them.
// (A path longer than MAX_PATH, where the call's first buffer is too small,
// cannot be shown: Wine starts no program from such a path.)
TEST(Startup, FindsItsFolderWhateverItsNameHolds) {
    TempFolder dir;
    TempFolder out;
    const fs::path folder = dir / utf8_path("\xE5\xA3\x81\xE7\xB4\x99 \xF0\x9F\x8C\x84");
    fs::create_directories(folder);
    fs::copy_file(KELVANE_STARTUP_PROBE_PATH, folder / kProgram);
    const ProgramRun started = run(folder / kProgram, out / "err");
    EXPECT_EQ(started.status, 0);
    EXPECT_EQ(started.err, "config.json not found. Creating default config.\n");
    EXPECT_EQ(read_bytes(folder / "config.json"), kDefaultText);
}
#else
TEST(Startup, AStartThroughALinkUsesTheRealFilesFolder) {
    // /proc/self/exe resolves links, so on Linux the settings live beside
    // the real executable, not beside the link.
    TempFolder real;
    TempFolder other;
    TempFolder out;
    fs::copy_file(KELVANE_STARTUP_PROBE, real / "kelvane");
    fs::create_symlink(real / "kelvane", other / "kelvane");

    const ProgramRun started = run(other / "kelvane", out / "err");
    EXPECT_EQ(started.status, 0);
    EXPECT_EQ(started.err, "config.json not found. Creating default config.\n");
    EXPECT_TRUE(fs::exists(real / "config.json"));
    EXPECT_FALSE(fs::exists(other / "config.json"));
}
#endif

// Another program holds the folder's claim (as a running kelvane does): the
// start touches nothing there. On Linux the holder shows its window and the
// start ends with 0; the Windows program has no window to show yet, so there
// the start says so and ends with 1. Neither needs a display: the check
// comes before anything of the desktop.
TEST(Startup, AStartFromTheFolderOfARunningProgramTouchesNothing) {
    TempFolder dir;
    TempFolder out;
    // On Windows the build path is found on Wine's Z: drive, where the test runs.
    fs::copy_file(KELVANE_EXE_PATH, dir / kProgram);
    auto holder = platform::claim_folder(dir.path());
    ASSERT_TRUE(holder);
    std::atomic<int> calls{0};
    (*holder)->serve([&] {
        ++calls;
        return Expected<void, std::string>{};
    });
    const ProgramRun started = run(dir / kProgram, out / "err");
#ifdef _WIN32
    EXPECT_EQ(started.status, 1);
    EXPECT_EQ(started.err, "kelvane is already running from " + text_of(dir.path()) +
                               " and refused to show its window: the program has no window to show on Windows\n");
    EXPECT_EQ(calls, 0);
#else
    EXPECT_EQ(started.status, 0);
    EXPECT_EQ(started.err, "");
    EXPECT_EQ(calls, 1);
#endif
    EXPECT_EQ(dir.names(), std::vector<std::string>{text_of(kProgram)});
}

TEST(Startup, AnUnparsableFileIsReportedAndKept) {
    TempFolder dir;
    TempFolder out;
    fs::copy_file(KELVANE_STARTUP_PROBE_PATH, dir / kProgram);
    write_bytes(dir / "config.json", "{\"random\": true, \"random\": true}");

    const ProgramRun started = run(dir / kProgram, out / "err");
    EXPECT_EQ(started.status, 0);
    EXPECT_EQ(started.err, "failed to parse config.json: duplicate field `random` at line 1 column 25\n");
    EXPECT_EQ(read_bytes(dir / "config.json"), "{\"random\": true, \"random\": true}");
}

#ifdef KELVANE_PROGRAM_HAS_WINDOW
TEST(Startup, TheProgramWithoutADisplayEndsWithOneErrorLine) {
    TempFolder dir;
    TempFolder out;
    fs::copy_file(KELVANE_EXE_PATH, dir / "kelvane");
    const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY '" + (dir / "kelvane").string() + "' 2>'" +
                                (out / "err").string() + "' </dev/null >/dev/null";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 0);
    const std::string err = read_bytes(out / "err");
    EXPECT_EQ(err.rfind("error while running application: ", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    // Nothing ran past the failed build: no settings file was made.
    EXPECT_FALSE(fs::exists(dir / "config.json"));
}
#endif

}  // namespace
}  // namespace kelvane
