// Runs the built program itself from a folder of the test's own: the
// executable's real path decides where config.json goes.

#include "tests/core/file_test_support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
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
    fs::copy_file(KELVANE_EXE_PATH, dir / "kelvane");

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
    fs::copy_file(KELVANE_EXE_PATH, real / "kelvane");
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
    fs::copy_file(KELVANE_EXE_PATH, dir / "kelvane");
    write_bytes(dir / "config.json", "{\"random\": true, \"random\": true}");

    const ProgramRun started = run(dir / "kelvane", out / "err");
    EXPECT_EQ(started.status, 0);
    EXPECT_EQ(started.err, "failed to parse config.json: duplicate field `random` at line 1 column 25\n");
    EXPECT_EQ(read_bytes(dir / "config.json"), "{\"random\": true, \"random\": true}");
}

}  // namespace
}  // namespace kelvane
