#pragma once

// A reusable wake-up signal that keeps at most one pending wake-up, and a
// wait that ends on it or on a timer, whichever comes first.

#include <chrono>
#include <cstdint>

namespace kelvane::platform {

class WakeSignal {
public:
    WakeSignal();
    ~WakeSignal();
    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;

    // Never blocks and never fails; firings made while nobody waits
    // coalesce into one pending wake-up.
    void fire();

    // Takes the pending wake-up, if any, without waiting.
    bool consume();

    // The descriptor (Linux) or handle (Windows) a wait watches.
    std::intptr_t native_handle() const { return handle_; }

private:
    std::intptr_t handle_;
};

enum class WaitEnd { timer, wake };

// Waits until the timeout has passed or a wake-up is pending (which it
// takes). The timeout runs on a clock that counts time spent suspended and
// ignores changes of the wall clock.
WaitEnd wait_for_wake_or_timeout(WakeSignal& signal, std::chrono::nanoseconds timeout);

// The same for a length in whole seconds of any size: a length whose end the
// clock cannot represent waits 30 years instead, so it ends only on a wake-up.
WaitEnd wait_for_wake_or_seconds(WakeSignal& signal, std::uint64_t seconds);

inline constexpr std::uint64_t kUnrepresentableWaitSeconds = 946'080'000;  // 30 years

}  // namespace kelvane::platform
