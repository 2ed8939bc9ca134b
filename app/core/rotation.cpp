#include "app/core/rotation.hpp"

#include "app/core/path_equality.hpp"
#include "app/core/wallpaper.hpp"
#include "platform/console/diagnostics.hpp"

#include <random>
#include <vector>

namespace kelvane {

namespace {

// size must be at least 1, because size - 1 would wrap round for 0; list_step runs only for a
// non-empty list. The generator is seeded once per thread and needs no lock.
std::size_t uniform_pick(std::size_t size) {
    thread_local std::mt19937_64 rng(std::random_device{}());
    return std::uniform_int_distribution<std::size_t>(0, size - 1)(rng);
}

// The cycle's own copies of the settings it uses.
struct CycleSettings {
    // Shares the block of current_config's list: taking it costs a pointer,
    // so the settings lock is held for no longer than that.
    FileTargets list;
    AppConfig schedule;  // startDt, endDt, weekly and monthly only
    std::uint64_t wait = 60;
    bool random = true;
};

// Holds the config lock only while copying, so slow wallpaper calls later in the cycle do not keep
// a save waiting.
CycleSettings copy_settings(AppState& state) {
    auto config = state.current_config.lock();
    CycleSettings s;
    s.list = config->fileTargets;
    s.schedule.startDt = config->startDt;
    s.schedule.endDt = config->endDt;
    s.schedule.weekly = config->weekly;
    s.schedule.monthly = config->monthly;
    s.wait = wait_length(config->interval);
    s.random = config->random;
    return s;
}

void empty_list_step(AppState& state, const std::optional<std::filesystem::path>& startup,
                     const RotationHooks& hooks) {
    // Both steps take their locks in the same relative order: schedule_active, random_marker
    // (list_step only), next_index, last_applied. Keep it that way, since opposite orders in two
    // threads could deadlock.
    auto active = state.schedule_active.lock();
    if (*active) {
        // Runs once per switch from active to inactive, as the flag is cleared right after; later
        // idle cycles leave the wallpaper alone.
        if (startup) hooks.apply(*startup);
        *active = false;
    }
    auto next = state.next_index.lock();
    *next = std::nullopt;
    auto last = state.last_applied.lock();
    *last = std::nullopt;
    // Released in reverse order as the handles go out of scope.
}

void list_step(AppState& state, const CycleSettings& s, bool schedule_on,
               const std::optional<std::filesystem::path>& startup, const RotationHooks& hooks) {
    auto active = state.schedule_active.lock();
    // A value a save handed over lands here, or, when the save comes while
    // this step runs, as the handle is released after the step's own update.
    auto marker = state.random_marker.lock();
    auto next = state.next_index.lock();
    auto last = state.last_applied.lock();
    const std::uint64_t n = s.list.size();

    if (!schedule_on) {
        // List order later continues where it stopped.
        if (*active) {
            if (startup) hooks.apply(*startup);
            *active = false;
        }
        return;
    }

    *active = true;
    // Picks are independent, so the same image can come up twice running. Clearing next and
    // setting the marker is what sends a later list-order cycle into the search below.
    if (s.random) {
        const auto& pick = s.list[hooks.pick(s.list.size())];
        hooks.apply(pick);
        *last = pick;
        *next = std::nullopt;
        *marker = true;
        return;
    }

    if (*marker && !*next) {
        // Coming from random order: continue after the image shown last.
        std::optional<std::filesystem::path> base = *last;
        if (!base) base = hooks.current();
        *next = 0;
        if (base) {
            // The first match wins when the list holds an image twice. With three entries and the
            // last one shown at position 2, next becomes (2 + 1) % 3 = 0; an image no longer in
            // the list also leaves 0.
            for (std::uint64_t p = 0; p < n; ++p) {
                if (same_path(s.list[p], *base)) {
                    *next = (p + 1) % n;
                    break;
                }
            }
        }
    }
    *marker = false;
    if (!*next) *next = 0;
    const std::uint64_t u = **next;
    // The stored index may date from a longer list, hence the modulo: with u = 4 and n = 3, entry
    // 1 is shown and next becomes 5 % 3 = 2.
    const auto& entry = s.list[u % n];
    hooks.apply(entry);
    *last = entry;
    *next = (u + 1) % n;
}

}  // namespace

std::uint64_t wait_length(std::uint64_t interval) { return interval == 0 ? 60 : interval; }

RotationHooks real_rotation_hooks() {
    return {local_now, uniform_pick, apply_wallpaper, current_wallpaper, wait_interval_or_config_change};
}

std::uint64_t run_rotation_cycle(AppState& state, const RotationHooks& hooks) {
    const CycleSettings settings = copy_settings(state);
    const LocalDateTime now = hooks.now();
    const bool schedule_on = is_within_schedule(now, settings.schedule);
    const auto startup = state.startup_wallpaper.copy();
    if (settings.list.empty()) {
        empty_list_step(state, startup, hooks);
    } else {
        list_step(state, settings, schedule_on, startup, hooks);
    }
    return settings.wait;
}

void wait_interval_or_config_change(std::uint64_t seconds, platform::WakeSignal& config_changed) {
    platform::wait_for_wake_or_seconds(config_changed, seconds);
}

bool RotationControl::begin_cycle() {
    // Testing stopped_ and setting in_cycle_ under one lock leaves no gap: a stopper either
    // prevents the cycle or sees it running.
    std::lock_guard lock(mutex_);
    if (stopped_) return false;
    in_cycle_ = true;
    return true;
}

void RotationControl::end_cycle() {
    {
        std::lock_guard lock(mutex_);
        in_cycle_ = false;
    }
    cycle_ended_.notify_all();
}

bool RotationControl::run_wallpaper_call(const std::function<void()>& call) {
    {
        std::lock_guard lock(mutex_);
        if (stopped_) return false;
    }
    // Outside the lock: a stopper that comes now waits for the cycle, and so
    // for this call, to end.
    call();
    return true;
}

bool RotationControl::stop_and_wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    stopped_ = true;
    // The predicate is tested before any waiting, so with no cycle running this returns at once.
    // The mutex is released during the wait, which lets end_cycle clear the flag.
    return cycle_ended_.wait_for(lock, timeout, [this] { return !in_cycle_; });
}

bool RotationControl::stopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
}

namespace {

// Ends the cycle however run_rotation_cycle is left.
class CycleScope {
public:
    explicit CycleScope(RotationControl& control) : control_(control) {}
    ~CycleScope() { control_.end_cycle(); }
    CycleScope(const CycleScope&) = delete;
    CycleScope& operator=(const CycleScope&) = delete;

private:
    RotationControl& control_;
};

}  // namespace

void wallpaper_rotation_loop(const StateLookup& lookup, const RotationHooks& hooks) {
    // Nobody stops this one: it runs until the state cannot be found.
    RotationControl control;
    wallpaper_rotation_loop(lookup, control, hooks);
}

void wallpaper_rotation_loop(const StateLookup& lookup, RotationControl& control, const RotationHooks& hooks) {
    RotationHooks gated = hooks;
    // The hook is copied but control is held by reference, so control must outlive the loop. The
    // result is dropped: a refused call does not interrupt the cycle's own bookkeeping.
    gated.apply = [&control, apply = hooks.apply](const std::filesystem::path& p) {
        control.run_wallpaper_call([&] { apply(p); });
    };
    while (control.begin_cycle()) {
        std::uint64_t wait = 0;
        AppState* state = nullptr;
        {
            // Created only after begin_cycle has succeeded, and closed before the wait; the early
            // return below also ends the cycle through it.
            CycleScope cycle(control);
            state = lookup();
            if (!state) {
                platform::write_diagnostic_line("rotation stopped: shared state is not registered");
                return;
            }
            wait = run_rotation_cycle(*state, gated);
        }
        hooks.wait(wait, state->config_changed);
    }
}

}  // namespace kelvane
