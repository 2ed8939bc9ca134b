#pragma once

// The whole program seen from outside, for its benchmarks: a run's own X
// server, home and copy of the executable beside the config.json it starts
// from; and a thread of the benchmark's own that watches the files (inotify)
// and the process tree while the main thread drives the X server.

#include "bench/process_tree.hpp"
#include "tests/shell/x_session.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace kelvane::bench_support {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What the file system shows of the program from outside, seen by a thread
// of its own so that nothing is missed while the main thread clicks: the
// list's files being read, config.json being opened (the page asking for
// the settings) and replaced (a save); and the tree's PSS, each process at
// its highest, with the tree ended should it pass the guard.
class ProgramWatch {
public:
    ProgramWatch(const fs::path& images, const fs::path& program_folder, long guard_kb)
        : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), guard_kb_(guard_kb) {
        if (fd_ < 0) throw std::runtime_error("inotify_init1 failed");
        images_wd_ = inotify_add_watch(fd_, images.c_str(), IN_CLOSE_NOWRITE);
        program_wd_ = inotify_add_watch(fd_, program_folder.c_str(), IN_OPEN | IN_MOVED_TO);
        if (images_wd_ < 0 || program_wd_ < 0) throw std::runtime_error("inotify_add_watch failed");
        thread_ = std::thread([this] { run(); });
    }
    ProgramWatch(const ProgramWatch&) = delete;
    ProgramWatch& operator=(const ProgramWatch&) = delete;
    ~ProgramWatch() {
        stop_ = true;
        thread_.join();
        close(fd_);
    }

    void watch_tree(pid_t root) { root_ = root; }

    std::size_t served() {
        std::lock_guard lock(mutex_);
        return closed_.size();
    }
    std::size_t closes() {
        std::lock_guard lock(mutex_);
        return closes_;
    }
    long peak_pss_kb() const { return peak_pss_kb_; }
    // Each process of the tree seen, by pid: its name and highest PSS.
    std::map<pid_t, std::pair<std::string, long>> process_peaks() {
        std::lock_guard lock(mutex_);
        return process_peaks_;
    }
    // When the tree passed the guard and was ended, and the files served then.
    std::optional<std::pair<Clock::time_point, std::size_t>> guard_hit() {
        std::lock_guard lock(mutex_);
        return guard_hit_;
    }
    // When the last file the program read for the first time was closed.
    std::optional<Clock::time_point> last_served_at() {
        std::lock_guard lock(mutex_);
        return last_served_at_;
    }
    std::size_t saves() {
        std::lock_guard lock(mutex_);
        return saves_.size();
    }

    // Waits until the condition holds of the watch, or the deadline.
    bool wait_until(const std::function<bool()>& condition, Clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        return changed_.wait_until(lock, deadline, condition);
    }
    // The page asks for the settings once it has loaded: the program's
    // second opening of config.json (the first is its own start-up load).
    std::optional<Clock::time_point> wait_for_page(Clock::time_point deadline) {
        if (!wait_until([&] { return config_opens_.size() >= 2; }, deadline)) return std::nullopt;
        std::lock_guard lock(mutex_);
        return config_opens_[1];
    }
    // The moment of save number `index` (from 0), once it has come.
    std::optional<Clock::time_point> wait_for_save(std::size_t index, Clock::time_point deadline) {
        if (!wait_until([&] { return saves_.size() > index; }, deadline)) return std::nullopt;
        std::lock_guard lock(mutex_);
        return saves_[index];
    }

private:
    void run() {
        auto next_sample = Clock::now();
        alignas(inotify_event) char buffer[16384];
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            poll(&p, 1, 20);
            const auto now = Clock::now();
            for (;;) {
                const ssize_t n = read(fd_, buffer, sizeof buffer);
                if (n <= 0) break;
                std::lock_guard lock(mutex_);
                for (ssize_t at = 0; at < n;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                    if (event->mask & IN_Q_OVERFLOW) overflowed_ = true;
                    if (event->len == 0) continue;
                    const std::string name(event->name);
                    if (event->wd == images_wd_ && (event->mask & IN_CLOSE_NOWRITE)) {
                        ++closes_;
                        if (closed_.insert(name).second) last_served_at_ = now;
                    } else if (event->wd == program_wd_ && name == "config.json") {
                        if (event->mask & IN_OPEN) config_opens_.push_back(now);
                        if (event->mask & IN_MOVED_TO) saves_.push_back(now);
                    }
                }
                changed_.notify_all();
            }
            if (overflowed_) std::cerr << "inotify queue overflowed: counts are low\n";
            overflowed_ = false;
            if (root_ > 0 && now >= next_sample) {
                sample(now);
                next_sample = now + 250ms;
            }
        }
    }

    void sample(Clock::time_point now) {
        const auto tree = process_tree(root_);
        long total = 0;
        std::lock_guard lock(mutex_);
        for (const auto& p : tree) {
            const long kb = pss_kb(p.pid);
            total += kb;
            auto& [name, peak] = process_peaks_[p.pid];
            name = p.name;
            peak = std::max(peak, kb);
        }
        peak_pss_kb_ = std::max<long>(peak_pss_kb_, total);
        if (total > guard_kb_ && !guard_hit_) {
            guard_hit_.emplace(now, closed_.size());
            for (const auto& p : tree) kill(p.pid, SIGKILL);
            changed_.notify_all();
        }
    }

    int fd_;
    int images_wd_ = -1, program_wd_ = -1;
    long guard_kb_;
    std::atomic<bool> stop_{false};
    std::atomic<pid_t> root_{0};
    std::atomic<long> peak_pss_kb_{0};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::set<std::string> closed_;
    std::size_t closes_ = 0;
    bool overflowed_ = false;
    std::optional<Clock::time_point> last_served_at_;
    std::vector<Clock::time_point> config_opens_;
    std::vector<Clock::time_point> saves_;
    std::map<pid_t, std::pair<std::string, long>> process_peaks_;
    std::optional<std::pair<Clock::time_point, std::size_t>> guard_hit_;
    std::thread thread_;
};

// A config.json holding these files as its list; a long interval keeps the
// rotation out of the way after its first cycle at start.
inline void write_program_config(const fs::path& config, const std::vector<fs::path>& files) {
    std::string list;
    for (const auto& file : files) {
        if (!list.empty()) list += ", ";
        list += "\"";
        for (char c : file.string()) {
            if (c == '"' || c == '\\') list += '\\';
            list += c;
        }
        list += "\"";
    }
    std::ofstream(config) << "{\n  \"interval\": 86400,\n  \"startDt\": null,\n  \"endDt\": null,\n  \"weekly\": null,\n"
                             "  \"monthly\": null,\n  \"defaultWallpaperPath\": null,\n  \"fileTargets\": ["
                          << list << "],\n  \"random\": true,\n  \"windowWidth\": null,\n  \"windowHeight\": null,\n"
                          << "  \"windowMinimized\": null\n}\n";
}

// What every run of the whole program has: an X server and a home of its
// own, the environment the program gets there, and a copy of the executable
// in a folder of its own (the program keeps config.json beside itself),
// with these files listed.
class ProgramRun {
public:
    ProgramRun(const fs::path& program, const std::vector<fs::path>& listed, const std::string& screen = "1280x800x24")
        : x_(screen) {
        env_ = testing_support::shell_environment(x_, home_.path());
        // The desktop background goes to a keyfile in the run's own folders.
        env_["GSETTINGS_BACKEND"] = "keyfile";
        folder_ = home_.path() / "program";
        fs::create_directories(folder_);
        fs::copy_file(program, folder_ / "kelvane");
        write_program_config(folder_ / "config.json", listed);
    }

    testing_support::XTool tool() {
        return [this](const std::vector<std::string>& argv) { return testing_support::run_command(argv, env_); };
    }

protected:
    testing_support::XServer x_;
    testing_support::TempDir home_;
    testing_support::EnvChanges env_;
    fs::path folder_;
};

}  // namespace kelvane::bench_support
