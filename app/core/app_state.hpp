#pragma once

// The state the main thread and the rotation task share. Every part but the
// signal has a lock of its own; users that hold several take them in the
// order the fields are listed in the lock-order comment below.

#include "app/core/app_config.hpp"
#include "platform/runtime/wake_signal.hpp"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>

namespace kelvane {

// Exclusive access to one guarded value for as long as the handle lives.
template <class T>
class Locked {
public:
    Locked(std::mutex& m, T& v) : lock_(m), value_(v) {}
    T& operator*() { return value_; }
    T* operator->() { return &value_; }

private:
    std::unique_lock<std::mutex> lock_;
    T& value_;
};

template <class T>
class Guarded {
public:
    explicit Guarded(T value) : value_(std::move(value)) {}
    Locked<T> lock() { return Locked<T>(mutex_, value_); }
    // A copy taken under the lock, released at once.
    T copy() { return *lock(); }

private:
    std::mutex mutex_;
    T value_;
};

// Lock order, for any user that holds more than one: current_config,
// startup_wallpaper, schedule_active, random_marker, next_index,
// last_applied.
struct AppState {
    AppState(std::optional<std::filesystem::path> startup, AppConfig loaded)
        : random_marker_initial_(loaded.random),
          current_config(std::move(loaded)),
          startup_wallpaper(std::move(startup)),
          random_marker(random_marker_initial_) {}

private:
    bool random_marker_initial_;

public:

    Guarded<AppConfig> current_config;
    platform::WakeSignal config_changed;
    // Set once at start-up, never changed afterwards.
    Guarded<std::optional<std::filesystem::path>> startup_wallpaper;
    Guarded<std::optional<std::uint64_t>> next_index{std::nullopt};
    Guarded<std::optional<std::filesystem::path>> last_applied{std::nullopt};
    Guarded<bool> schedule_active{false};
    Guarded<bool> random_marker;
};

}  // namespace kelvane
