#pragma once

// The schedule rule: whether the rotation may run at one moment of local
// time. A pure function of its inputs; the caller reads the clock.

#include "app/core/app_config.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace kelvane {

enum class Weekday { sunday, monday, tuesday, wednesday, thursday, friday, saturday };

// A local date and time, reduced to what the rule looks at.
struct LocalDateTime {
    Weekday weekday = Weekday::monday;
    unsigned day_of_month = 1;           // 1 to 31
    std::uint32_t seconds_of_day = 0;    // 0 to 86,399
    std::uint32_t nanoseconds = 0;       // 0 to 999,999,999
    friend bool operator==(const LocalDateTime&, const LocalDateTime&) = default;
};

bool is_within_schedule(const LocalDateTime& now, const AppConfig& config);

std::optional<Weekday> parse_weekday(std::string_view text);

// A window bound "%H:%M" as seconds since midnight: one or two digits of
// hour (0 to 23), a colon, one or two digits of minute (0 to 59), nothing
// else. Anything else is no bound.
std::optional<std::uint32_t> parse_time_bound(std::string_view text);

// The wall-clock time of the system's time zone, now.
LocalDateTime local_now();

}  // namespace kelvane
