#include "platform/runtime/wake_signal.hpp"

#include "platform/console/diagnostics.hpp"
#include "platform/process/os_error.hpp"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <limits>
#include <poll.h>
#include <random>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace kelvane::platform {

namespace {

// The signal and the wait cannot work without these calls: a broken
// invariant that ends the process.
[[noreturn]] void fatal(const char* what) {
    abort_with_line(std::string(what) + " failed: " + os_error_text(errno));
}

int fd_of(const WakeSignal& s) { return static_cast<int>(s.native_handle()); }

bool random_bit() {
    thread_local std::minstd_rand rng(std::random_device{}());
    return (rng() & 1) != 0;
}

}  // namespace

// An eventfd: writes add to its counter and one read empties it, so any
// number of firings before a wait is one wake-up.
WakeSignal::WakeSignal() {
    const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) fatal("eventfd");
    handle_ = fd;
}

WakeSignal::~WakeSignal() { ::close(fd_of(*this)); }

void WakeSignal::fire() {
    const std::uint64_t one = 1;
    // EAGAIN only when the counter is near its maximum: a wake-up is pending
    // anyway.
    while (::write(fd_of(*this), &one, sizeof one) < 0 && errno == EINTR) {
    }
}

bool WakeSignal::consume() {
    std::uint64_t count = 0;
    for (;;) {
        if (::read(fd_of(*this), &count, sizeof count) == sizeof count) return true;
        if (errno != EINTR) return false;
    }
}

WaitEnd wait_for_wake_or_timeout(WakeSignal& signal, std::chrono::nanoseconds timeout) {
    // CLOCK_BOOTTIME keeps counting while the machine sleeps and is not moved
    // by setting the wall clock: a wait spanning a suspend ends once its
    // length has passed in real time.
    const int timer = timerfd_create(CLOCK_BOOTTIME, TFD_CLOEXEC | TFD_NONBLOCK);
    if (timer < 0) fatal("timerfd_create");
    itimerspec spec{};
    const auto ns = std::max<std::int64_t>(timeout.count(), 1);
    spec.it_value.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    spec.it_value.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    if (timerfd_settime(timer, 0, &spec, nullptr) < 0) fatal("timerfd_settime");

    pollfd fds[2] = {{timer, POLLIN, 0}, {fd_of(signal), POLLIN, 0}};
    WaitEnd end = WaitEnd::timer;
    for (;;) {
        const int n = ::poll(fds, 2, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            fatal("poll");
        }
        const bool timer_done = (fds[0].revents & POLLIN) != 0;
        const bool woken = (fds[1].revents & POLLIN) != 0;
        if (!timer_done && !woken) continue;
        // Both ready: either may end the wait. A wake-up that does not end
        // it stays pending for the next wait.
        if (woken && (!timer_done || random_bit())) {
            if (!signal.consume()) continue;  // taken meanwhile: wait on
            end = WaitEnd::wake;
        }
        break;
    }
    ::close(timer);
    return end;
}

WaitEnd wait_for_wake_or_seconds(WakeSignal& signal, std::uint64_t seconds) {
    // The timer's expiry is the clock's time plus the length, in 64-bit
    // nanoseconds; a length that would overflow that waits 30 years.
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    constexpr std::int64_t kMaxNs = std::numeric_limits<std::int64_t>::max();
    const std::int64_t now_ns = static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
    const std::uint64_t room = static_cast<std::uint64_t>((kMaxNs - now_ns) / 1'000'000'000);
    const std::uint64_t length = seconds <= room ? seconds : kUnrepresentableWaitSeconds;
    return wait_for_wake_or_timeout(signal, std::chrono::seconds(static_cast<std::int64_t>(length)));
}

}  // namespace kelvane::platform
