#pragma once

// A program's process tree as /proc shows it, for the benchmarks of the
// whole program: which processes it is made of, their proportional and
// private memory and the processor time they used, and when the tree falls
// idle.

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace kelvane::bench_support {

using Clock = std::chrono::steady_clock;

inline double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }
inline double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
inline double mb(long kb) { return static_cast<double>(kb) / 1024.0; }

inline std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

struct Process {
    pid_t pid = 0;
    pid_t parent = 0;
    unsigned long long cpu_ticks = 0;  // user + system, all threads
    std::string name;
};

inline std::optional<Process> read_process(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(in, text)) return std::nullopt;
    // The name is in parentheses and may hold spaces or parentheses itself.
    const auto open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) return std::nullopt;
    Process p;
    p.pid = pid;
    p.name = text.substr(open + 1, close - open - 1);
    std::istringstream fields(text.substr(close + 2));
    std::vector<std::string> f;
    for (std::string field; fields >> field && f.size() < 13;) f.push_back(field);
    if (f.size() < 13) return std::nullopt;
    // From the state on: state ppid pgrp session tty tpgid flags minflt
    // cminflt majflt cmajflt utime stime.
    p.parent = std::stoi(f[1]);
    p.cpu_ticks = std::stoull(f[11]) + std::stoull(f[12]);
    return p;
}

// The root and all its descendants, by the parent of every process.
inline std::vector<Process> process_tree(pid_t root) {
    std::vector<Process> all;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        if (auto p = read_process(std::stoi(name))) all.push_back(*p);
    }
    std::vector<Process> tree;
    std::set<pid_t> in_tree{root};
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& p : all)
            if (!in_tree.contains(p.pid) && in_tree.contains(p.parent)) {
                in_tree.insert(p.pid);
                grew = true;
            }
    }
    for (const auto& p : all)
        if (in_tree.contains(p.pid)) tree.push_back(p);
    return tree;
}

inline long pss_kb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("Pss:")) return std::stol(line.substr(4));
    return 0;
}

inline long tree_pss_kb(pid_t root) {
    long total = 0;
    for (const auto& p : process_tree(root)) total += pss_kb(p.pid);
    return total;
}

// The pages no other process maps. PSS also holds a share of every shared
// library, which shrinks when other programs map the same libraries (a test
// run's web views beside this one); the private part stays put.
inline long tree_private_kb(pid_t root) {
    long total = 0;
    for (const auto& p : process_tree(root)) {
        std::ifstream in("/proc/" + std::to_string(p.pid) + "/smaps_rollup");
        for (std::string line; std::getline(in, line);)
            if (line.starts_with("Private_Clean:") || line.starts_with("Private_Dirty:"))
                total += std::stol(line.substr(line.find(':') + 1));
    }
    return total;
}

inline long available_memory_kb() {
    std::ifstream in("/proc/meminfo");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("MemAvailable:")) return std::stol(line.substr(13));
    return 0;
}

inline unsigned long long tree_cpu_ticks(pid_t root) {
    unsigned long long total = 0;
    for (const auto& p : process_tree(root)) total += p.cpu_ticks;
    return total;
}

// Each process of the tree with its PSS, for the line under the total.
inline std::string tree_breakdown(pid_t root) {
    std::string out;
    for (const auto& p : process_tree(root)) {
        if (!out.empty()) out += ", ";
        out += p.name + " " + fixed(mb(pss_kb(p.pid)), 0) + " MB";
    }
    return out;
}


// Waits until the tree used less than `share` of one core over `window`,
// sampled every 100 ms (`pause` passes the time between samples); gives the
// start of the first quiet window and the CPU ticks used by then, or nothing
// by the deadline or once `stopped` says so.
inline std::optional<std::pair<Clock::time_point, unsigned long long>> wait_for_tree_idle(
    pid_t root, double share, Clock::duration window, Clock::time_point deadline,
    const std::function<void(std::chrono::milliseconds)>& pause, const std::function<bool()>& stopped) {
    const double quiet_ticks =
        share * std::chrono::duration<double>(window).count() * static_cast<double>(sysconf(_SC_CLK_TCK));
    std::deque<std::pair<Clock::time_point, unsigned long long>> samples;
    while (Clock::now() < deadline && !stopped()) {
        const auto now = Clock::now();
        samples.emplace_back(now, tree_cpu_ticks(root));
        while (samples.size() > 1 && now - samples[1].first >= window) samples.pop_front();
        if (now - samples.front().first >= window &&
            static_cast<double>(samples.back().second) - static_cast<double>(samples.front().second) < quiet_ticks)
            return samples.front();
        pause(std::chrono::milliseconds(100));
    }
    return std::nullopt;
}

}  // namespace kelvane::bench_support
