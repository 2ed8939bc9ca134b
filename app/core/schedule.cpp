/*
 * Decides whether a moment of local time lies inside the configured schedule, by testing weekday,
 * day of month, start and end in turn; the first test that fails decides. A setting that is absent
 * places no limit, while a weekday or day list that is present but empty allows no day at all.
 * Setting texts are parsed afresh on each call, and no state is kept between calls.
 */
#include "app/core/schedule.hpp"

#include "platform/clock/local_time.hpp"

#include <array>
#include <string>
#include <utility>

namespace kelvane {

// The clock counts weekdays from Sunday, as the enumeration does.
static_assert(static_cast<int>(Weekday::sunday) == 0 && static_cast<int>(Weekday::saturday) == 6);

namespace {

struct WeekdayName {
    std::string_view text;
    Weekday day;
};

constexpr std::array<WeekdayName, 10> kWeekdayNames{{
    {"mon", Weekday::monday},
    {"tue", Weekday::tuesday},
    {"tues", Weekday::tuesday},
    {"wed", Weekday::wednesday},
    {"thu", Weekday::thursday},
    {"thur", Weekday::thursday},
    {"thurs", Weekday::thursday},
    {"fri", Weekday::friday},
    {"sat", Weekday::saturday},
    {"sun", Weekday::sunday},
}};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// One or two ASCII digits from text[pos]; pos moves past them.
std::optional<unsigned> read_number(std::string_view text, std::size_t& pos) {
    // Takes at most two digits and leaves a third for the caller, whose check for a colon or the
    // end of the text then rejects it.
    if (pos >= text.size() || !is_digit(text[pos])) return std::nullopt;
    unsigned value = static_cast<unsigned>(text[pos++] - '0');
    if (pos < text.size() && is_digit(text[pos])) value = value * 10 + static_cast<unsigned>(text[pos++] - '0');
    return value;
}

bool weekday_allowed(const std::vector<std::string>& weekly, Weekday today) {
    for (const auto& entry : weekly) {
        // An entry that is no known name parses to nullopt, which never equals a weekday, so it is
        // passed over without spoiling the rest of the list.
        if (parse_weekday(entry) == today) return true;
    }
    return false;
}

bool day_allowed(const std::vector<std::uint32_t>& monthly, unsigned today) {
    for (const std::uint32_t day : monthly) {
        if (day >= 1 && day <= 31 && day == today) return true;
    }
    return false;
}

// A bound stands for the first instant of its minute: fraction 0.
using TimeOfDay = std::pair<std::uint32_t, std::uint32_t>;

// Absent and malformed texts both give nullopt, so a bound that cannot be read limits nothing.
std::optional<TimeOfDay> bound(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const auto seconds = parse_time_bound(*text);
    if (!seconds) return std::nullopt;
    return TimeOfDay{*seconds, 0};
}

}  // namespace

std::optional<Weekday> parse_weekday(std::string_view text) {
    // No name is longer than five bytes; anything longer cannot match.
    if (text.size() > 5) return std::nullopt;
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    // The whole text must match, without trimming: "Tues" is found, " tue" and "mond" are not.
    for (const auto& name : kWeekdayNames) {
        if (lower == name.text) return name.day;
    }
    return std::nullopt;
}

std::optional<std::uint32_t> parse_time_bound(std::string_view text) {
    std::size_t pos = 0;
    const auto hour = read_number(text, pos);
    if (!hour || *hour > 23) return std::nullopt;
    if (pos >= text.size() || text[pos] != ':') return std::nullopt;
    ++pos;
    const auto minute = read_number(text, pos);
    if (!minute || *minute > 59) return std::nullopt;
    if (pos != text.size()) return std::nullopt;
    // For example, "7:05" gives 7 * 3600 + 5 * 60 = 25500.
    return static_cast<std::uint32_t>(*hour * 3600 + *minute * 60);
}

bool is_within_schedule(const LocalDateTime& now, const AppConfig& config) {
    if (config.weekly && !weekday_allowed(*config.weekly, now.weekday)) return false;
    if (config.monthly && !day_allowed(*config.monthly, now.day_of_month)) return false;
    // The two bounds are tested on their own, so a window whose start lies
    // after its end never holds rather than wrapping past midnight.
    const TimeOfDay time{now.seconds_of_day, now.nanoseconds};
    // Pairs compare by seconds first, then nanoseconds. The start instant itself is inside.
    if (const auto start = bound(config.startDt); start && time < *start) return false;
    // The end is inside for its first instant only: with "17:30", or 63000 seconds, {63000, 0}
    // passes and {63000, 1} does not.
    if (const auto end = bound(config.endDt); end && time > *end) return false;
    return true;
}

LocalDateTime local_now() {
    const platform::LocalClockReading r = platform::read_local_clock();
    LocalDateTime now;
    // The cast relies on the numbering that the static_assert above pins down, Sunday 0 to
    // Saturday 6.
    now.weekday = static_cast<Weekday>(r.weekday);
    now.day_of_month = r.day_of_month;
    now.seconds_of_day = static_cast<std::uint32_t>(r.hour * 3600 + r.minute * 60 + r.second);
    now.nanoseconds = r.nanosecond;
    return now;
}

}  // namespace kelvane
