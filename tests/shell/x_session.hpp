#pragma once

// An X session of a program's own, without the test framework, for the
// tests of the real shell and for the benchmarks of the whole program: an X
// server (Xvfb, on a display number it picks itself), child processes with
// their output on pipes, the X tools that click, type and look, and the
// window manager and tray host the program needs to show its window and
// tray icon. Every wait has a deadline, so a hung child fails the caller
// instead of holding it up.

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <poll.h>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace kelvane::testing_support {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Environment changes for a child: a value sets the variable, none removes it.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

inline std::vector<std::string> child_environment(const EnvChanges& changes) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const auto eq = entry.find('=');
        if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : changes) {
        if (value)
            env[name] = *value;
        else
            env.erase(name);
    }
    std::vector<std::string> out;
    for (const auto& [name, value] : env) out.push_back(name + "=" + value);
    return out;
}

// A child process with its standard streams on pipes. Its output is read as
// it comes; a child still running at the end is killed.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& argv, const EnvChanges& env) {
        int in[2], out[2], err[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        const auto envs = child_environment(env);
        std::vector<char*> cargv, cenv;
        for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
        cargv.push_back(nullptr);
        for (const auto& e : envs) cenv.push_back(const_cast<char*>(e.c_str()));
        cenv.push_back(nullptr);
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(err[1], 2);
            // A group of its own, so that ending the test ends what it started.
            setpgid(0, 0);
            execvpe(cargv[0], cargv.data(), cenv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        close(err[1]);
        in_ = in[1];
        out_ = out[0];
        err_ = err[0];
        fcntl(out_, F_SETFL, O_NONBLOCK);
        fcntl(err_, F_SETFL, O_NONBLOCK);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() {
        if (!status_) {
            kill(-pid_, SIGKILL);
            kill(pid_, SIGKILL);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        for (int fd : {in_, out_, err_})
            if (fd >= 0) close(fd);
    }

    pid_t pid() const { return pid_; }

    void send(const std::string& line) {
        const std::string text = line + "\n";
        if (in_ >= 0) (void)!write(in_, text.data(), text.size());
    }
    void close_input() {
        if (in_ >= 0) close(in_);
        in_ = -1;
    }

    // Waits for a line of standard output that the predicate accepts, and
    // gives it; lines before it are kept in lines().
    std::optional<std::string> wait_for_line(const std::function<bool(const std::string&)>& accept,
                                             std::chrono::milliseconds timeout = 10s) {
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            while (next_line_ < lines_.size()) {
                const std::string& line = lines_[next_line_++];
                if (accept(line)) return line;
            }
            if (!pump(deadline)) return std::nullopt;
        }
    }
    std::optional<std::string> wait_for_prefix(const std::string& prefix, std::chrono::milliseconds timeout = 10s) {
        return wait_for_line([&](const std::string& l) { return l.starts_with(prefix); }, timeout);
    }

    // The exit code (128 + signal for a signal), or none at the deadline.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout = 10s) {
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            if (status_) return status_;
            int status = 0;
            const pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                // Whatever the child wrote last.
                while (read_available()) {
                }
                // Anything the child's group left behind goes with it.
                kill(-pid_, SIGKILL);
                return status_;
            }
            if (Clock::now() >= deadline) return std::nullopt;
            pump(std::min(deadline, Clock::now() + 20ms));
        }
    }

    bool running() { return !wait_exit(0ms); }
    void terminate() {
        if (!status_) kill(pid_, SIGTERM);
    }

    const std::vector<std::string>& lines() const { return lines_; }
    const std::string& error_text() const { return err_text_; }
    std::string all_output() const {
        std::string out;
        for (const auto& l : lines_) out += l + "\n";
        return out + "--- stderr:\n" + err_text_;
    }

private:
    // Reads what is there, waiting until the deadline for something; false
    // at the deadline or when the output has ended.
    bool pump(Clock::time_point deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
        const int n = poll(fds, 2, static_cast<int>(left.count()));
        if (n <= 0) return false;
        return read_available() || out_open_;
    }

    bool read_available() {
        bool got = false;
        char buffer[4096];
        for (;;) {
            const ssize_t r = out_open_ ? read(out_, buffer, sizeof buffer) : -1;
            if (r > 0) {
                got = true;
                partial_.append(buffer, static_cast<std::size_t>(r));
                std::size_t nl;
                while ((nl = partial_.find('\n')) != std::string::npos) {
                    lines_.push_back(partial_.substr(0, nl));
                    partial_.erase(0, nl + 1);
                }
                continue;
            }
            if (r == 0) out_open_ = false;
            break;
        }
        for (;;) {
            const ssize_t r = err_open_ ? read(err_, buffer, sizeof buffer) : -1;
            if (r > 0) {
                got = true;
                err_text_.append(buffer, static_cast<std::size_t>(r));
                continue;
            }
            if (r == 0) err_open_ = false;
            break;
        }
        return got;
    }

    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    bool out_open_ = true, err_open_ = true;
    std::string partial_;
    std::vector<std::string> lines_;
    std::size_t next_line_ = 0;
    std::string err_text_;
    std::optional<int> status_;
};

struct CommandResult {
    int code = -1;
    std::string out;
    std::string err;
};

// Runs a command to its end (at most the timeout).
inline CommandResult run_command(const std::vector<std::string>& argv, const EnvChanges& env,
                                 std::chrono::milliseconds timeout = 10s) {
    ChildProcess child(argv, env);
    child.close_input();
    CommandResult result;
    result.code = child.wait_exit(timeout).value_or(-1);
    for (const auto& l : child.lines()) result.out += l + "\n";
    result.err = child.error_text();
    return result;
}

// A temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kelvane-gtk-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// An X server of the test's own. -displayfd has the server pick a free
// display number and write it, so tests run side by side. The screen is
// given as WIDTHxHEIGHTxDEPTH.
class XServer {
public:
    explicit XServer(const std::string& screen = "1280x800x24") {
        int fds[2];
        if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
        fcntl(fds[0], F_SETFD, FD_CLOEXEC);
        const std::string fd_text = std::to_string(fds[1]);
        server_.emplace(std::vector<std::string>{"Xvfb", "-displayfd", fd_text, "-screen", "0", screen,
                                                 "-nolisten", "tcp", "-noreset"},
                        EnvChanges{});
        close(fds[1]);
        std::string number;
        const auto deadline = Clock::now() + 15s;
        while (Clock::now() < deadline) {
            pollfd p{fds[0], POLLIN, 0};
            if (poll(&p, 1, 100) > 0) {
                char c;
                const ssize_t r = read(fds[0], &c, 1);
                if (r <= 0) break;
                if (c == '\n') break;
                number += c;
            }
        }
        close(fds[0]);
        if (number.empty()) throw std::runtime_error("Xvfb did not start: " + server_->all_output());
        display_ = ":" + number;
    }
    const std::string& display() const { return display_; }
    // Kills the server, as a session that ends takes its display away.
    void end() { server_.reset(); }

private:
    std::optional<ChildProcess> server_;
    std::string display_;
};

// The environment every shell child gets: this display, and the user's
// folders in a temporary folder so nothing of the real user is touched.
inline EnvChanges shell_environment(const XServer& x, const std::filesystem::path& home) {
    std::filesystem::create_directories(home / "data");
    std::filesystem::create_directories(home / "cache");
    std::filesystem::create_directories(home / "config");
    std::filesystem::create_directories(home / "runtime");
    std::filesystem::permissions(home / "runtime", std::filesystem::perms::owner_all);
    return EnvChanges{{"DISPLAY", x.display()},
                      {"WAYLAND_DISPLAY", std::nullopt},
                      {"GDK_BACKEND", std::nullopt},
                      {"HOME", home.string()},
                      {"XDG_DATA_HOME", (home / "data").string()},
                      {"XDG_CACHE_HOME", (home / "cache").string()},
                      {"XDG_CONFIG_HOME", (home / "config").string()},
                      {"XDG_RUNTIME_DIR", (home / "runtime").string()},
                      {"GSETTINGS_BACKEND", "memory"},
                      {"NO_AT_BRIDGE", "1"},
                      {"DBUS_SESSION_BUS_ADDRESS", "disabled:"}};
}

// Polls until the condition holds or the time is up.
inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 5s) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return condition();
}


// One window of `xwininfo -root -tree`.
struct XWindowInfo {
    std::string id, name, res_name, res_class;
    int width = 0, height = 0, x = 0, y = 0;  // x and y: absolute
};

inline std::vector<XWindowInfo> x_windows(const std::string& tree) {
    static const std::regex line(
        R"re((0x[0-9a-f]+) "([^"]*)": \("([^"]*)" "([^"]*)"\)\s+(\d+)x(\d+)[+-]-?\d+[+-]-?\d+\s+\+(-?\d+)\+(-?\d+))re");
    std::vector<XWindowInfo> out;
    for (std::sregex_iterator it(tree.begin(), tree.end(), line), end; it != end; ++it) {
        const auto& m = *it;
        out.push_back({m[1], m[2], m[3], m[4], std::stoi(m[5]), std::stoi(m[6]), std::stoi(m[7]), std::stoi(m[8])});
    }
    return out;
}

// Runs an X tool against the session's display.
using XTool = std::function<CommandResult(const std::vector<std::string>&)>;

// An X window id as xdotool (decimal) or wmctrl (hex) prints it.
inline unsigned long window_number(const std::string& text) { return std::stoul(text, nullptr, 0); }

inline std::string hex_id(unsigned long number) {
    std::ostringstream out;
    out << "0x" << std::hex << number;
    return out.str();
}

// A program's window: found by its class name, and told from the tray icon
// and the toolkit's hidden leader window (same class) by being the one the
// window manager manages. Empty when none shows up in time; `last_search`
// keeps the last search, for a message.
inline std::string managed_window(const XTool& x_tool, const std::string& class_name,
                                  std::chrono::milliseconds timeout = 10s, CommandResult* last_search = nullptr) {
    CommandResult search;
    const auto with_class = [&] {
        search = x_tool({"xdotool", "search", "--sync", "--classname", "^" + class_name + "$"});
        std::set<unsigned long> ids;
        std::istringstream out(search.out);
        for (std::string line; std::getline(out, line);)
            if (!line.empty()) ids.insert(window_number(line));
        return ids;
    };
    // A search can fail when a window goes while it looks (the web view
    // makes and drops windows of its own at start), so it is retried.
    std::string id;
    eventually(
        [&] {
            const auto ids = with_class();
            std::istringstream list(x_tool({"wmctrl", "-l"}).out);
            for (std::string line; std::getline(list, line);) {
                if (line.empty()) continue;
                const unsigned long number = window_number(line.substr(0, line.find(' ')));
                if (ids.contains(number)) id = hex_id(number);
            }
            return !id.empty();
        },
        timeout);
    if (last_search) *last_search = search;
    return id;
}

// The program's own window.
inline std::string program_window(const XTool& x_tool, std::chrono::milliseconds timeout = 10s,
                                  CommandResult* last_search = nullptr) {
    return managed_window(x_tool, "kelvane", timeout, last_search);
}

inline std::optional<XWindowInfo> tray_panel_among(const std::vector<XWindowInfo>& windows) {
    for (const auto& w : windows)
        if (w.res_class == "trayer" && w.name == "panel") return w;
    return std::nullopt;
}

// The tray host's panel.
inline std::optional<XWindowInfo> tray_panel(const XTool& x_tool) {
    return tray_panel_among(x_windows(x_tool({"xwininfo", "-root", "-tree"}).out));
}

// The program's own window inside the tray host's panel: its tray icon.
inline std::optional<XWindowInfo> tray_icon(const XTool& x_tool) {
    const auto windows = x_windows(x_tool({"xwininfo", "-root", "-tree"}).out);
    const auto panel = tray_panel_among(windows);
    if (!panel) return std::nullopt;
    for (const auto& w : windows)
        if (w.res_name == "kelvane" && w.x >= panel->x && w.y >= panel->y && w.width > 10 &&
            w.x + w.width <= panel->x + panel->width && w.y + w.height <= panel->y + panel->height)
            return w;
    return std::nullopt;
}

// A window manager (openbox) and a tray host (trayer, a panel at the top
// right) on the session's display, as a desktop gives them to the program;
// both end with this object.
class DesktopHosts {
public:
    // Starts both and waits until each answers; gives what went wrong, or
    // an empty text.
    std::string start(const EnvChanges& env, const XTool& x_tool) {
        window_manager_ = std::make_unique<ChildProcess>(std::vector<std::string>{"openbox"}, env);
        if (!eventually([&] { return x_tool({"wmctrl", "-m"}).code == 0; }))
            return "the window manager did not start: " + window_manager_->all_output();
        tray_host_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width",
                                     "120", "--height", "32"},
            env);
        if (!eventually([&] { return tray_panel(x_tool).has_value(); }))
            return "the tray host did not start: " + tray_host_->all_output();
        return "";
    }
    std::string tray_host_output() const { return tray_host_ ? tray_host_->all_output() : ""; }

private:
    std::unique_ptr<ChildProcess> window_manager_;
    std::unique_ptr<ChildProcess> tray_host_;
};

}  // namespace kelvane::testing_support
