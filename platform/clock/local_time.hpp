#pragma once

// The system's wall-clock time in its current time zone, broken down to the
// fields the schedule looks at, with the fraction of the second kept.

#include <cstdint>

namespace kelvane::platform {

struct LocalClockReading {
    int weekday = 0;               // 0 Sunday to 6 Saturday
    unsigned day_of_month = 1;     // 1 to 31
    unsigned hour = 0;             // 0 to 23
    unsigned minute = 0;           // 0 to 59
    unsigned second = 0;           // 0 to 59
    std::uint32_t nanosecond = 0;  // 0 to 999,999,999
};

// Reads the clock once; the time zone is looked up anew on every call, so a
// change of zone or daylight-saving offset shows at the next reading.
LocalClockReading read_local_clock();

}  // namespace kelvane::platform
