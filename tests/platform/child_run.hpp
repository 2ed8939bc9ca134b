#pragma once

// Child processes for the platform tests that need a process of their own
// (GSettings picks its backend once per process): run one with exactly the
// given environment and catch what it wrote.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace kelvane::testing_support {


using Environment = std::map<std::string, std::string>;

struct ChildResult {
    int status = -1;  // the exit code, or -1 when the child did not exit normally
    std::string out;
    std::string err;
};

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline Environment inherited_environment() {
    Environment env;
    for (char** e = environ; *e != nullptr; ++e) {
        const char* eq = std::strchr(*e, '=');
        if (eq != nullptr) env[std::string(*e, static_cast<std::size_t>(eq - *e))] = eq + 1;
    }
    return env;
}

// Runs a program with exactly the given environment,
// its output streams caught in files of the scratch folder.
inline ChildResult run_child(const std::vector<std::string>& args, const Environment& env,
                             const std::filesystem::path& scratch, const std::filesystem::path& cwd = {}) {
    const std::filesystem::path out_file = scratch / "child.out";
    const std::filesystem::path err_file = scratch / "child.err";

    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    for (const auto& [name, value] : env) env_text.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ChildResult result;
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << args[0] << ": " << std::strerror(spawned);
        return result;
    }
    int wait_status = 0;
    while (::waitpid(pid, &wait_status, 0) < 0) {
    }
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    result.out = read_file(out_file);
    result.err = read_file(err_file);
    return result;
}

inline std::string without_line_feed(std::string s) {
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

// GVariant text of a string as `gsettings get` prints it (the values used
// here hold no quote or backslash).
inline std::string quoted(const std::string& s) { return "'" + s + "'"; }

}  // namespace kelvane::testing_support
