#include "platform/runtime/wake_signal.hpp"

#include "platform/console/diagnostics.hpp"
#include "platform/process/os_error.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <limits>
#include <mutex>
#include <random>
#include <string>

namespace kelvane::platform {

namespace {

// The signal and the wait cannot work without these calls: a broken
// invariant that ends the process.
[[noreturn]] void fatal(const char* what) {
    abort_with_line(std::string(what) + " failed: " + os_error_text(static_cast<int>(GetLastError())));
}

HANDLE event_of(const WakeSignal& s) { return reinterpret_cast<HANDLE>(s.native_handle()); }

bool random_bit() {
    thread_local std::minstd_rand rng(std::random_device{}());
    return (rng() & 1) != 0;
}

constexpr std::int64_t kTicksPerSecond = 10'000'000;  // 100 ns units
constexpr std::int64_t kMaxTicks = std::numeric_limits<std::int64_t>::max();

// Since Windows 8 a relative due time stops counting while the machine
// sleeps, so a wait spanning a sleep would end late by the sleep's length.
// The system's resume notification (powrprof, Windows 8 and later) sets this
// event, and a wait then re-arms its timer for what is left of its length on
// the tick count, which does count sleep. Where the call is missing, waits
// keep the plain relative timer.
struct ResumeNotice {
    HANDLE event = nullptr;  // auto-reset; the rotation task is the only waiter
};

struct SubscribeParameters {  // DEVICE_NOTIFY_SUBSCRIBE_PARAMETERS
    ULONG(CALLBACK* callback)(PVOID context, ULONG type, PVOID setting);
    PVOID context;
};
constexpr DWORD kDeviceNotifyCallback = 2;  // DEVICE_NOTIFY_CALLBACK

ULONG CALLBACK on_power_event(PVOID context, ULONG type, PVOID) {
    if (type == PBT_APMRESUMEAUTOMATIC || type == PBT_APMRESUMESUSPEND) SetEvent(static_cast<HANDLE>(context));
    return ERROR_SUCCESS;
}

const ResumeNotice& resume_notice() {
    static ResumeNotice notice;
    static std::once_flag once;
    std::call_once(once, [] {
        HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (event == nullptr) return;
        using Register = DWORD(WINAPI*)(DWORD flags, HANDLE recipient, PVOID* registration);
        const HMODULE power = LoadLibraryW(L"powrprof.dll");
        const auto register_notification =
            power ? reinterpret_cast<Register>(
                        reinterpret_cast<void*>(GetProcAddress(power, "PowerRegisterSuspendResumeNotification")))
                  : nullptr;
        // Lives for the whole process, like the registration.
        static SubscribeParameters parameters{on_power_event, event};
        PVOID registration = nullptr;
        if (register_notification == nullptr ||
            register_notification(kDeviceNotifyCallback, &parameters, &registration) != ERROR_SUCCESS) {
            CloseHandle(event);
            return;
        }
        notice.event = event;
    });
    return notice;
}

// Arms the timer to fire after `ticks` 100 ns units from now; a negative due
// time is relative, so changes of the wall clock do not move it.
void arm(HANDLE timer, std::int64_t ticks) {
    LARGE_INTEGER due{};
    due.QuadPart = -std::max<std::int64_t>(ticks, 1);
    if (!SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)) fatal("SetWaitableTimer");
}

class Timer {
public:
    Timer() : handle_(CreateWaitableTimerW(nullptr, TRUE, nullptr)) {
        if (handle_ == nullptr) fatal("CreateWaitableTimerW");
    }
    ~Timer() { CloseHandle(handle_); }
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

}  // namespace

// An auto-reset event: a set event stays set until one wait takes it, and
// setting it again meanwhile changes nothing, so firings coalesce.
WakeSignal::WakeSignal() {
    const HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (event == nullptr) fatal("CreateEventW");
    handle_ = reinterpret_cast<std::intptr_t>(event);
}

WakeSignal::~WakeSignal() { CloseHandle(event_of(*this)); }

void WakeSignal::fire() { SetEvent(event_of(*this)); }

bool WakeSignal::consume() { return WaitForSingleObject(event_of(*this), 0) == WAIT_OBJECT_0; }

namespace {

// The wait itself, for a length in 100 ns units.
WaitEnd wait_ticks(WakeSignal& signal, std::int64_t ticks) {
    ticks = std::max<std::int64_t>(ticks, 1);
    // The end on the tick count (milliseconds, sleep included), for a re-arm
    // after a resume; rounded up so that the re-armed wait is never shorter.
    const ULONGLONG deadline_ms = GetTickCount64() + static_cast<ULONGLONG>(ticks / 10'000 + 1);

    Timer timer;
    arm(timer.get(), ticks);
    const HANDLE resumed = resume_notice().event;
    // The signal first: when both are set, WaitForMultipleObjects reports
    // the lowest index, and only that one is taken.
    const HANDLE handles[3] = {event_of(signal), timer.get(), resumed};
    const DWORD count = resumed != nullptr ? 3 : 2;
    for (;;) {
        const DWORD r = WaitForMultipleObjects(count, handles, FALSE, INFINITE);
        if (r == WAIT_OBJECT_0) {
            // Both ready: either may end the wait. A wake-up that does not
            // end it is put back, pending for the next wait.
            if (WaitForSingleObject(timer.get(), 0) == WAIT_OBJECT_0 && random_bit()) {
                signal.fire();
                return WaitEnd::timer;
            }
            return WaitEnd::wake;
        }
        if (r == WAIT_OBJECT_0 + 1) return WaitEnd::timer;
        if (r == WAIT_OBJECT_0 + 2) {
            const ULONGLONG now_ms = GetTickCount64();
            if (now_ms >= deadline_ms) return WaitEnd::timer;
            arm(timer.get(), static_cast<std::int64_t>(deadline_ms - now_ms) * 10'000);
            continue;
        }
        fatal("WaitForMultipleObjects");
    }
}

}  // namespace

WaitEnd wait_for_wake_or_timeout(WakeSignal& signal, std::chrono::nanoseconds timeout) {
    const std::int64_t ns = std::max<std::int64_t>(timeout.count(), 1);
    return wait_ticks(signal, ns / 100 + (ns % 100 != 0 ? 1 : 0));
}

WaitEnd wait_for_wake_or_seconds(WakeSignal& signal, std::uint64_t seconds) {
    // The system keeps a timer's end as its interrupt time plus the length,
    // in signed 64-bit 100 ns units; a length that would overflow that waits
    // 30 years.
    const std::int64_t now_ticks = static_cast<std::int64_t>(GetTickCount64()) * 10'000;
    const std::uint64_t room = static_cast<std::uint64_t>((kMaxTicks - now_ticks) / kTicksPerSecond);
    const std::uint64_t length = seconds <= room ? seconds : kUnrepresentableWaitSeconds;
    return wait_ticks(signal, static_cast<std::int64_t>(length) * kTicksPerSecond);
}

}  // namespace kelvane::platform
