#include "platform/clock/local_time.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace kelvane::platform {

LocalClockReading read_local_clock() {
    // GetLocalTime stops at milliseconds; the precise system time keeps
    // 100-nanosecond ticks. Zone offsets are whole minutes, so the fraction
    // of the second is the same in UTC and in local time.
    FILETIME file_time{};
    GetSystemTimePreciseAsFileTime(&file_time);
    ULARGE_INTEGER ticks{};
    ticks.LowPart = file_time.dwLowDateTime;
    ticks.HighPart = file_time.dwHighDateTime;
    auto fraction = static_cast<std::uint32_t>(ticks.QuadPart % 10'000'000ULL) * 100U;

    SYSTEMTIME utc{};
    SYSTEMTIME local{};
    // With no zone given, the conversion uses the zone now in effect and its
    // daylight-saving rules for that date.
    if (!FileTimeToSystemTime(&file_time, &utc) || !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) {
        // A second reading: keep its own milliseconds so the fraction
        // belongs to the second it is paired with.
        GetLocalTime(&local);
        fraction = static_cast<std::uint32_t>(local.wMilliseconds) * 1'000'000U;
    }

    LocalClockReading r;
    r.weekday = local.wDayOfWeek;
    r.day_of_month = local.wDay;
    r.hour = local.wHour;
    r.minute = local.wMinute;
    r.second = local.wSecond > 59 ? 59U : local.wSecond;
    r.nanosecond = fraction;
    return r;
}

}  // namespace kelvane::platform
