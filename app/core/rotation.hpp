#pragma once

// The rotation task: once per cycle it sets the next image, puts the start-up
// wallpaper back, or does nothing, then waits for the interval or a settings
// change.

#include "app/core/app_state.hpp"
#include "app/core/schedule.hpp"
#include "app/core/state_lookup.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>

namespace kelvane {

// What a cycle takes from outside; the defaults are the real clock, random
// source, wallpaper and wait. Tests give their own.
struct RotationHooks {
    std::function<LocalDateTime()> now;
    // A uniform choice of one position in [0, size).
    std::function<std::size_t(std::size_t size)> pick;
    std::function<void(const std::filesystem::path&)> apply;
    std::function<std::optional<std::filesystem::path>()> current;
    std::function<void(std::uint64_t seconds, platform::WakeSignal& signal)> wait;
};

RotationHooks real_rotation_hooks();

// The wait length of a record's interval: 0 counts as 60.
std::uint64_t wait_length(std::uint64_t interval);

// One cycle against the state; gives the wait length that follows it.
std::uint64_t run_rotation_cycle(AppState& state, const RotationHooks& hooks);

// Returns when the timer has run out or a wake-up of the signal is there.
void wait_interval_or_config_change(std::uint64_t seconds, platform::WakeSignal& config_changed);

// Lets the end of the program put the start-up wallpaper back as the very
// last wallpaper change. The task itself is never joined (it ends with the
// process), so instead it is fenced off: once stopped, it starts no further
// cycle and makes no further wallpaper call, and the stopper can wait for a
// cycle that is already running.
class RotationControl {
public:
    // Before each cycle: false once stopped; otherwise the cycle counts as
    // running until end_cycle.
    bool begin_cycle();
    void end_cycle();

    // Makes one wallpaper change of a running cycle, unless stopped by now.
    // Gives whether it was made.
    bool run_wallpaper_call(const std::function<void()>& call);

    // Stops all further cycles and wallpaper calls, then waits up to timeout
    // for a cycle that is running to end. True when none runs any more; false
    // when the time ran out (a wallpaper call that hangs in the system).
    bool stop_and_wait(std::chrono::milliseconds timeout);

    bool stopped() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable cycle_ended_;
    bool stopped_ = false;
    bool in_cycle_ = false;
};

// Runs cycles for the whole life of the program. It returns only when the
// state cannot be found, after a diagnostic line: that ends the task alone.
void wallpaper_rotation_loop(const StateLookup& lookup, const RotationHooks& hooks = real_rotation_hooks());

// The same under a control: it also returns, quietly, at the first cycle
// boundary after the control was stopped, and every wallpaper change goes
// through the control.
void wallpaper_rotation_loop(const StateLookup& lookup, RotationControl& control,
                             const RotationHooks& hooks = real_rotation_hooks());

}  // namespace kelvane
