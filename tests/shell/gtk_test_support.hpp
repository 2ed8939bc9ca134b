#pragma once

// The tests of the real shell: the X session of tests/shell/x_session.hpp,
// and a fixture that gives each test an X server and user folders of its
// own, with the probe program that builds the shell.

#include "tests/shell/x_session.hpp"

#include <gtest/gtest.h>

#ifdef KELVANE_SHELL_PROBE

namespace kelvane::testing_support {

// One X server and one user's folders per test; the probe and the X tools
// run against them.
class ShellTest : public ::testing::Test {
protected:
    EnvChanges env() const { return shell_environment(x_, home_.path()); }
    const std::filesystem::path& home() const { return home_.path(); }

    std::unique_ptr<ChildProcess> probe(std::vector<std::string> args, EnvChanges changes = {}) {
        args.insert(args.begin(), KELVANE_SHELL_PROBE);
        EnvChanges all = env();
        for (auto& [k, v] : changes) all[k] = v;
        return std::make_unique<ChildProcess>(args, all);
    }
    std::unique_ptr<ChildProcess> helper(const std::vector<std::string>& argv) {
        return std::make_unique<ChildProcess>(argv, env());
    }
    CommandResult x_tool(const std::vector<std::string>& argv) { return run_command(argv, env()); }
    void end_x_server() { x_.end(); }
    XTool tool() {
        return [this](const std::vector<std::string>& argv) { return x_tool(argv); };
    }

    // Sends a command to the probe and gives its answer line (the line that
    // begins with the command's first word), or "(no answer)".
    static std::string ask(ChildProcess& p, const std::string& command) {
        p.send(command);
        const std::string word = command.substr(0, command.find(' '));
        return p.wait_for_prefix(word + " ").value_or("(no answer)");
    }

    static std::vector<std::string> lines_starting(const ChildProcess& p, const std::string& prefix) {
        std::vector<std::string> out;
        for (const auto& l : p.lines())
            if (l.starts_with(prefix)) out.push_back(l);
        return out;
    }

private:
    XServer x_;
    TempDir home_;
};

}  // namespace kelvane::testing_support

#endif
