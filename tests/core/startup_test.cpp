// Runs the start-up load as a program from a folder of the test's own: the
// executable's real path decides where config.json goes. The whole program
// needs a display; the tests under Xvfb start it for real.

#include "tests/core/file_test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sys/wait.h>
#include <string>

namespace kelvane {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;

struct ProgramRun {
    int status;
    std::string err;
};

ProgramRun run(const fs::path& exe, const fs::path& err_file) {
    const std::string command = "'" + exe.string() + "' 2>'" + err_file.string() + "' </dev/null >/dev/null";
    const int status = std::system(command.c_str());
    return {status, read_bytes(err_file)};
}

TEST(Startup, CreatesTheDefaultFileBesideTheExecutableOnce) {
    TempFolder dir;
    TempFolder out;
    fs::copy_file(KELVANE_STARTUP_PROBE, dir / "kelvane");

    const ProgramRun first = run(dir / "kelvane", out / "err");
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.err, "config.json not found. Creating default config.\n");
    const std::string created = read_bytes(dir / "config.json");
    EXPECT_EQ(created.size(), 238u);

    const ProgramRun second = run(dir / "kelvane", out / "err");
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(second.err, "");
    EXPECT_EQ(read_bytes(dir / "config.json"), created);
}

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

TEST(Startup, AnUnparsableFileIsReportedAndKept) {
    TempFolder dir;
    TempFolder out;
    fs::copy_file(KELVANE_STARTUP_PROBE, dir / "kelvane");
    write_bytes(dir / "config.json", "{\"random\": true, \"random\": true}");

    const ProgramRun started = run(dir / "kelvane", out / "err");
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
