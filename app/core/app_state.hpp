#pragma once

// The state the main thread and the rotation task share. Every part but the
// signal has a lock of its own; users that hold several take them in the
// order the fields are listed in the lock-order comment below.

#include "app/core/app_config.hpp"
#include "platform/runtime/wake_signal.hpp"

#include <atomic>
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

// random_marker: a flag behind a lock like the others, except that the main
// thread never waits for that lock. A rotation cycle holds it across its
// wallpaper calls, and on Windows setting the wallpaper announces the change
// to every top-level window and waits for each, the program's own window
// among them, whose messages the main thread serves. A main thread blocked
// on this lock at that moment would leave the two waiting on each other.
// So the main thread hands its value over instead: it lands when the lock is
// next taken or, when a holder has it now, as that holder lets it go, after
// the holder's own update, so the value handed over still wins.
class HandOverFlag {
public:
    explicit HandOverFlag(bool value) : value_(value) {}

    class Locked {
    public:
        explicit Locked(HandOverFlag& flag) : flag_(flag), lock_(flag.mutex_) { flag_.take_handed_over(); }
        ~Locked() { flag_.take_handed_over(); }
        Locked(const Locked&) = delete;
        Locked& operator=(const Locked&) = delete;
        bool& operator*() { return flag_.value_; }

    private:
        HandOverFlag& flag_;
        std::unique_lock<std::mutex> lock_;
    };

    Locked lock() { return Locked(*this); }
    bool copy() { return *lock(); }

    // Never blocks. A later hand-over before the value lands replaces it.
    void hand_over(bool value) { handed_.store(value ? 1 : 0, std::memory_order_release); }

private:
    static constexpr int kNothing = -1;
    // Under the lock.
    void take_handed_over() {
        const int handed = handed_.exchange(kNothing, std::memory_order_acq_rel);
        if (handed != kNothing) value_ = handed == 1;
    }

    std::mutex mutex_;
    bool value_;
    std::atomic<int> handed_{kNothing};
};

// Lock order, for any user that holds more than one: current_config,
// startup_wallpaper, schedule_active, random_marker, next_index,
// last_applied. save_config, the only user on the main thread that changes
// random_marker, hands its value over without taking its lock.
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
    HandOverFlag random_marker;
};

}  // namespace kelvane
