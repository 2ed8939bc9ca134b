#pragma once

// The tests of the real shell: the X session of tests/shell/x_session.hpp,
// and a fixture that gives each test an X server and user folders of its
// own, with the probe program that builds the shell.

#include "tests/shell/x_session.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <string_view>
#include <thread>

namespace kelvane::testing_support {

// Counts the events of one kind (an inotify mask) on one name in a folder,
// from the moment it is made, without touching the file. The events are
// read as they come, on a thread of their own: the system merges an event
// with an identical one still unread, which would hide repeats.
class FileEvents {
public:
    FileEvents(const std::filesystem::path& folder, std::uint32_t mask, std::string name)
        : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), name_(std::move(name)) {
        if (fd_ >= 0) inotify_add_watch(fd_, folder.c_str(), mask);
        reader_ = std::thread([this] {
            while (!stop_) {
                pollfd ready{fd_, POLLIN, 0};
                if (fd_ < 0 || poll(&ready, 1, 20) <= 0) continue;
                alignas(inotify_event) char buffer[4096];
                const ssize_t n = read(fd_, buffer, sizeof buffer);
                for (ssize_t at = 0; at < n;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                    if (event->len > 0 && std::string_view(event->name) == name_) ++count_;
                    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                }
            }
        });
    }
    FileEvents(const FileEvents&) = delete;
    FileEvents& operator=(const FileEvents&) = delete;
    ~FileEvents() {
        stop_ = true;
        reader_.join();
        if (fd_ >= 0) close(fd_);
    }
    int count() const { return count_; }

private:
    int fd_;
    std::string name_;
    std::atomic<int> count_{0};
    std::atomic<bool> stop_{false};
    std::thread reader_;
};

}  // namespace kelvane::testing_support

#ifdef KELVANE_SHELL_PROBE

namespace kelvane::testing_support {

// One X server and one user's folders per test; the probe and the X tools
// run against them.
class ShellTest : public ::testing::Test {
protected:
    ShellTest() = default;
    // A screen other than the usual one, as XServer takes it.
    explicit ShellTest(const std::string& screen) : x_(screen) {}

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
