// A program started with some of its standard descriptors closed: the
// closed ones get /dev/null before anything else is opened, so a file opened
// afterwards lands above them, and the open ones stay as they were.

#include "tests/core/file_test_support.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace kelvane::testing_support;

struct ProbeRun {
    int status = -1;
    std::string report;
};

// Starts the probe with the descriptors in closed closed, each other
// standard descriptor on a file of the folder (in0, out1, err2), the report
// pipe on 3 and nothing else.
ProbeRun run_probe(const std::set<int>& closed, const fs::path& folder, const fs::path& to_open) {
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe failed";
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const char* names[] = {"in0", "out1", "err2"};
    std::vector<std::string> paths;
    for (int fd = 0; fd <= 2; ++fd) {
        if (closed.contains(fd)) {
            posix_spawn_file_actions_addclose(&actions, fd);
        } else {
            paths.push_back((folder / names[fd]).string());
            posix_spawn_file_actions_addopen(&actions, fd, paths.back().c_str(), O_RDWR | O_CREAT, 0600);
        }
    }
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 3);
    posix_spawn_file_actions_addclosefrom_np(&actions, 4);
    std::string program = KELVANE_STANDARD_STREAMS_PROBE;
    std::string argument = to_open.string();
    char* argv[] = {program.data(), argument.data(), nullptr};
    char* envp[] = {nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_fds[1]);
    ProbeRun run;
    if (spawned != 0) {
        ADD_FAILURE() << "posix_spawn failed: " << spawned;
        close(pipe_fds[0]);
        return run;
    }
    char buffer[4096];
    for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) run.report.append(buffer, n);
    close(pipe_fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

TEST(StandardStreams, ClosedOnesGetDevNullAndAFileOpenedLaterLandsAboveThem) {
    struct Row {
        const char* name;
        std::set<int> closed;
    };
    const Row rows[] = {
        {"all three closed", {0, 1, 2}},
        {"standard error closed", {2}},
        {"standard input closed", {0}},
        {"output and error closed", {1, 2}},
        {"none closed", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempFolder folder;
        const fs::path file = folder / "some file";
        write_bytes(file, "x");
        const ProbeRun run = run_probe(row.closed, folder.path(), file);
        EXPECT_EQ(run.status, 0);
        // 0 to 2 are taken, 3 is the report pipe: the file gets 4.
        std::string expected = "opened 4\n";
        const char* names[] = {"in0", "out1", "err2"};
        for (int fd = 0; fd <= 2; ++fd) {
            const std::string what =
                row.closed.contains(fd) ? std::string("/dev/null") : (folder / names[fd]).string();
            expected += "fd " + std::to_string(fd) + " " + what + " rw\n";
        }
        EXPECT_EQ(run.report, expected);
    }
}

}  // namespace
