#include "platform/clock/local_time.hpp"

#include <ctime>

namespace kelvane::platform {

LocalClockReading read_local_clock() {
    timespec ts{};
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0) {
        ts.tv_sec = std::time(nullptr);
        ts.tv_nsec = 0;
    }
    // localtime_r need not look at TZ again after the first call; tzset makes
    // a zone change made while the program runs count.
    tzset();
    std::tm tm{};
    if (localtime_r(&ts.tv_sec, &tm) == nullptr && gmtime_r(&ts.tv_sec, &tm) == nullptr) {
        // Only a time far outside any calendar gets here; midnight of the
        // epoch keeps every field in range.
        tm = std::tm{};
        tm.tm_mday = 1;
        tm.tm_wday = 4;
    }
    LocalClockReading r;
    r.weekday = tm.tm_wday;
    r.day_of_month = static_cast<unsigned>(tm.tm_mday);
    r.hour = static_cast<unsigned>(tm.tm_hour);
    r.minute = static_cast<unsigned>(tm.tm_min);
    // A leap second (60) would fall outside the day's 86,400 seconds.
    r.second = static_cast<unsigned>(tm.tm_sec > 59 ? 59 : tm.tm_sec);
    r.nanosecond = static_cast<std::uint32_t>(ts.tv_nsec);
    return r;
}

}  // namespace kelvane::platform
