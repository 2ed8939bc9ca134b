#pragma once

// The rotation task: once per cycle it sets the next image, puts the start-up
// wallpaper back, or does nothing, then waits for the interval or a settings
// change.

#include "app/core/app_state.hpp"
#include "app/core/schedule.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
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

// How the task finds the shared state at the start of every cycle (the
// shell's registry); nothing found is a broken invariant.
using StateLookup = std::function<AppState*()>;

// Runs cycles for the whole life of the program. It returns only when the
// state cannot be found, after a diagnostic line: that ends the task alone.
void wallpaper_rotation_loop(const StateLookup& lookup, const RotationHooks& hooks = real_rotation_hooks());

}  // namespace kelvane
