// One rotation cycle over a long list, what it costs the main thread that
// shares the settings lock with it, and what the waiting task costs.
//
// The rows with "gsettings" in their name set the wallpaper for real: the
// GNOME background key through the keyfile backend, in a settings folder of
// the benchmark's own (XDG_CONFIG_HOME in a temporary folder), which the
// settings backend runs on a thread of its own. The list's entries are a
// few real files named again and again, since a set needs a readable file.

#include "app/core/rotation.hpp"
#include "app/core/wallpaper.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using kelvane::AppConfig;
using kelvane::AppState;

// The main thread must never wait for the settings lock longer than a
// rotation cycle takes to copy a pointer under it; this is the bound the
// benchmark holds the longest wait against, against the set itself.
constexpr double kLockWaitTargetShareOfSet = 0.1;

constexpr std::size_t kRealFiles = 16;

double ms_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// The settings the real set goes to, made once before the first GSettings
// call of the process, which picks its backend from the environment then,
// and removed when the process ends.
class SettingsHome {
public:
    SettingsHome() {
        char pattern[] = "/tmp/kelvane-rotation-bench-XXXXXX";
        const char* made = mkdtemp(pattern);
        folder_ = made ? fs::path(made) : fs::temp_directory_path() / "kelvane-rotation-bench";
        fs::create_directories(folder_ / "config");
        fs::create_directories(folder_ / "images");
        setenv("GSETTINGS_BACKEND", "keyfile", 1);
        setenv("XDG_CONFIG_HOME", (folder_ / "config").c_str(), 1);
        for (std::size_t k = 0; k < kRealFiles; ++k) {
            std::ofstream(folder_ / "images" / ("image-" + std::to_string(k) + ".jpg")) << "not decoded";
        }
    }
    ~SettingsHome() {
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }
    const fs::path& folder() const { return folder_; }

private:
    fs::path folder_;
};

const fs::path& settings_home() {
    static const SettingsHome home;
    return home.folder();
}

AppConfig big_list(std::size_t entries, bool random, bool real_files) {
    AppConfig c = kelvane::default_app_config();
    c.fileTargets.reserve(entries);
    for (std::size_t k = 0; k < entries; ++k) {
        if (real_files) {
            c.fileTargets.push_back(settings_home() / "images" / ("image-" + std::to_string(k % kRealFiles) + ".jpg"));
        } else {
            c.fileTargets.emplace_back("/home/user/Pictures/wallpapers/image-" + std::to_string(k) + ".jpg");
        }
    }
    c.random = random;
    return c;
}

kelvane::RotationHooks quiet_hooks() {
    auto hooks = kelvane::real_rotation_hooks();
    hooks.apply = [](const fs::path& p) { benchmark::DoNotOptimize(p.native().data()); };
    hooks.current = [] { return std::optional<fs::path>(); };
    return hooks;
}

kelvane::RotationHooks gsettings_hooks() {
    settings_home();
    auto hooks = kelvane::real_rotation_hooks();
    hooks.current = [] { return std::optional<fs::path>(); };
    return hooks;
}

void BM_CycleListOrder(benchmark::State& st) {
    AppState state(std::nullopt, big_list(static_cast<std::size_t>(st.range(0)), false, false));
    const auto hooks = quiet_hooks();
    for (auto _ : st) kelvane::run_rotation_cycle(state, hooks);
}
BENCHMARK(BM_CycleListOrder)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

void BM_CycleRandomOrder(benchmark::State& st) {
    AppState state(std::nullopt, big_list(static_cast<std::size_t>(st.range(0)), true, false));
    const auto hooks = quiet_hooks();
    for (auto _ : st) kelvane::run_rotation_cycle(state, hooks);
}
BENCHMARK(BM_CycleRandomOrder)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

// The wallpaper set alone, as a cycle makes it.
void BM_GsettingsSet(benchmark::State& st) {
    const AppConfig c = big_list(kRealFiles, false, true);
    std::size_t k = 0;
    for (auto _ : st) kelvane::apply_wallpaper(c.fileTargets[k++ % kRealFiles]);
}
BENCHMARK(BM_GsettingsSet)->Unit(benchmark::kMicrosecond);

void BM_GsettingsCycleListOrder(benchmark::State& st) {
    AppState state(std::nullopt, big_list(static_cast<std::size_t>(st.range(0)), false, true));
    const auto hooks = gsettings_hooks();
    for (auto _ : st) kelvane::run_rotation_cycle(state, hooks);
}
BENCHMARK(BM_GsettingsCycleListOrder)->Arg(100'000)->Unit(benchmark::kMicrosecond);

// Cycles back to back on the task's thread with the real set, while this
// thread takes the settings lock as the page commands and the resize
// handler do: the longest and the mean wait for it, beside the set's time.
void BM_GsettingsSettingsLockWait(benchmark::State& st) {
    const std::size_t entries = static_cast<std::size_t>(st.range(0));
    const auto hooks = gsettings_hooks();
    // The set's own time, for the comparison.
    const AppConfig few = big_list(kRealFiles, false, true);
    const auto set_start = Clock::now();
    constexpr int kSets = 20;
    for (int k = 0; k < kSets; ++k) kelvane::apply_wallpaper(few.fileTargets[static_cast<std::size_t>(k) % kRealFiles]);
    const double set_ms = ms_between(set_start, Clock::now()) / kSets;

    double longest_ms = 0;
    double total_ms = 0;
    std::size_t takes = 0;
    std::size_t cycles = 0;
    for (auto _ : st) {
        AppState state(std::nullopt, big_list(entries, false, true));
        std::atomic<bool> stop{false};
        std::atomic<std::size_t> done{0};
        std::thread task([&] {
            while (!stop) {
                kelvane::run_rotation_cycle(state, hooks);
                ++done;
            }
        });
        const auto until = Clock::now() + std::chrono::seconds(2);
        while (Clock::now() < until) {
            const auto asked = Clock::now();
            {
                auto config = state.current_config.lock();
                benchmark::DoNotOptimize(config->interval);
            }
            const double waited = ms_between(asked, Clock::now());
            longest_ms = std::max(longest_ms, waited);
            total_ms += waited;
            ++takes;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        stop = true;
        task.join();
        cycles += done;
        st.SetIterationTime(2.0);
    }
    st.counters["set_ms"] = set_ms;
    st.counters["cycles"] = static_cast<double>(cycles);
    st.counters["lock_wait_max_ms"] = longest_ms;
    st.counters["lock_wait_mean_ms"] = total_ms / static_cast<double>(std::max<std::size_t>(takes, 1));
    st.counters["max_wait_over_set"] = longest_ms / set_ms;
    st.SetLabel(longest_ms / set_ms <= kLockWaitTargetShareOfSet ? "max_wait_over_set target <= 0.1: met"
                                                                 : "max_wait_over_set target <= 0.1: MISSED");
}
BENCHMARK(BM_GsettingsSettingsLockWait)->Arg(100'000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// Counts processor time of all the process's threads, so the waiting task is included although the
// main thread takes the readings.
double process_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The task between cycles: the real loop with a long interval, watched for
// ten seconds of wall time. Should use no processor time at all.
void BM_IdleWaitingTask(benchmark::State& st) {
    for (auto _ : st) {
        AppConfig c = big_list(10'000, false, false);
        c.interval = 3600;
        AppState state(std::nullopt, std::move(c));
        std::atomic<bool> stop{false};
        std::thread task([&] {
            kelvane::wallpaper_rotation_loop([&]() -> AppState* { return stop ? nullptr : &state; }, quiet_hooks());
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // first cycle done
        const double before = process_cpu_seconds();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        const double used = process_cpu_seconds() - before;
        stop = true;
        state.config_changed.fire();
        task.join();
        st.SetIterationTime(10.0);
        st.counters["cpu_ms_per_10s_idle"] = used * 1000.0;
    }
}
BENCHMARK(BM_IdleWaitingTask)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
