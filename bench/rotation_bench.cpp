// One rotation cycle over a long list, and what the waiting task costs.

#include "app/core/rotation.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <thread>

namespace {

using kelvane::AppConfig;
using kelvane::AppState;

AppConfig big_list(bool random) {
    AppConfig c = kelvane::default_app_config();
    for (int k = 0; k < 10000; ++k) c.fileTargets.emplace_back("/home/user/Pictures/wallpapers/image-" + std::to_string(k) + ".jpg");
    c.random = random;
    return c;
}

// Starts from the real hooks and replaces two: apply only keeps the path from being optimised
// away, so no wallpaper is set through it, and current answers that there is none.
kelvane::RotationHooks quiet_hooks() {
    auto hooks = kelvane::real_rotation_hooks();
    hooks.apply = [](const std::filesystem::path& p) { benchmark::DoNotOptimize(p.native().data()); };
    hooks.current = [] { return std::optional<std::filesystem::path>(); };
    return hooks;
}

void BM_CycleListOrder(benchmark::State& st) {
    // One AppState serves all iterations: building the 10,000-entry list is not timed, and
    // whatever a cycle leaves in the state carries into the next.
    AppState state(std::nullopt, big_list(false));
    const auto hooks = quiet_hooks();
    for (auto _ : st) kelvane::run_rotation_cycle(state, hooks);
}
BENCHMARK(BM_CycleListOrder);

void BM_CycleRandomOrder(benchmark::State& st) {
    AppState state(std::nullopt, big_list(true));
    const auto hooks = quiet_hooks();
    for (auto _ : st) kelvane::run_rotation_cycle(state, hooks);
}
BENCHMARK(BM_CycleRandomOrder);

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
        AppConfig c = big_list(false);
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
        // The flag must be set before the signal fires: a task woken by it then gets null from its
        // next lookup. The other way round it could still find the state, go back to waiting and
        // leave join blocked.
        stop = true;
        state.config_changed.fire();
        task.join();
        // The reported time is simply the fixed ten-second window; the measurement is the counter,
        // where 0.002 seconds used shows as 2.
        st.SetIterationTime(10.0);
        st.counters["cpu_ms_per_10s_idle"] = used * 1000.0;
    }
}
BENCHMARK(BM_IdleWaitingTask)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
