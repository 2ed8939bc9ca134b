/*
 * Checks the schedule rule with tables and the local clock by comparison with the C library. Rows
 * of the main table edit a default config and list moments with the expected answer, and the rule
 * is asked about them one by one. The weekday and time readers have tables of their own, where
 * nullopt stands for refused text. The clock has no fixed answer, so local_now is read between two
 * readings of the system clock and must lie between them. Outside Windows this is repeated under
 * zones set through TZ, with the expected time worked out from UTC.
 */
#include "app/core/schedule.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace kelvane {
namespace {

using Edit = std::function<void(AppConfig&)>;

// The largest fraction a second can have. Together with 8:59:59 it gives the nearest moment before
// 09:00, one nanosecond away from the bound.
constexpr std::uint32_t kLastNanosecond = 999'999'999;

// Folds the clock time into seconds since midnight: 17:00:30 becomes 17 * 3600 + 30 = 61230.
// Nothing is range-checked, and the weekday and the day need not fit together in a real calendar.
LocalDateTime at(Weekday weekday, unsigned day, unsigned hour, unsigned minute, unsigned second = 0,
                 std::uint32_t nanoseconds = 0) {
    return {weekday, day, static_cast<std::uint32_t>(hour * 3600 + minute * 60 + second), nanoseconds};
}

// A plain Wednesday the 15th, for rows about the time of day.
LocalDateTime wed(unsigned hour, unsigned minute, unsigned second = 0, std::uint32_t nanoseconds = 0) {
    return at(Weekday::wednesday, 15, hour, minute, second, nanoseconds);
}

const char* weekday_name(Weekday d) {
    // The order has to follow the numbers of Weekday, which count from Sunday as 0. The casts from
    // 0 to 6 in the helpers below and the one from tm_wday rely on the same numbering.
    static const char* const names[] = {"sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"};
    return names[static_cast<int>(d)];
}

// One question to the rule: the moment asked about and the answer expected for it.
struct Probe {
    LocalDateTime now;
    bool active;
};

// Noon on each day of one week, active only on the days given.
std::vector<Probe> week_active_on(std::vector<Weekday> days) {
    std::vector<Probe> probes;
    for (int d = 0; d < 7; ++d) {
        // Sunday gets day 10 and Saturday day 16. The rows that use this helper leave monthly
        // unset, so these dates must not influence the answer.
        const auto day = static_cast<Weekday>(d);
        bool active = false;
        // With no days given, active stays false for the whole week.
        for (const Weekday a : days) active = active || a == day;
        probes.push_back({at(day, 10 + static_cast<unsigned>(d), 12, 0), active});
    }
    return probes;
}

// Noon on every day of the month 1 to 31, active only on the days given.
std::vector<Probe> month_active_on(std::vector<unsigned> days) {
    std::vector<Probe> probes;
    for (unsigned d = 1; d <= 31; ++d) {
        bool active = false;
        for (const unsigned a : days) active = active || a == d;
        // The weekday moves along with the date, day 7 being a Sunday and day 8 a Monday, so that
        // a row about the day of the month is asked on changing weekdays.
        probes.push_back({at(static_cast<Weekday>(d % 7), d, 12, 0), active});
    }
    return probes;
}

// Moments spread over a day and the week, none of them special.
std::vector<Probe> always(bool active) {
    std::vector<Probe> probes;
    const unsigned hours[] = {0, 5, 9, 12, 17, 23};
    for (int d = 0; d < 7; ++d) {
        // The seven weekdays fall on days 1, 5, 9 and so on up to 25, at half past six different
        // hours, which makes 42 probes before the two extremes below.
        for (const unsigned h : hours) probes.push_back({at(static_cast<Weekday>(d), 1 + 4 * static_cast<unsigned>(d), h, 30), active});
    }
    // The two ends of the ranges: the first instant of day 1 and the last nanosecond of day 31.
    probes.push_back({at(Weekday::monday, 1, 0, 0, 0, 0), active});
    probes.push_back({at(Weekday::sunday, 31, 23, 59, 59, kLastNanosecond), active});
    return probes;
}

// One row of the main table. An empty edit leaves the default config as it is; the name appears in
// the trace when a probe fails.
struct ScheduleCase {
    const char* name;
    Edit edit;
    std::vector<Probe> probes;
};

// Turns the literals into owned strings, which an edit can then keep for as long as it lives.
std::vector<std::string> names(std::initializer_list<const char*> list) { return {list.begin(), list.end()}; }

Edit weekly(std::vector<std::string> w) {
    // The list is captured by value because the edit runs long after the argument is gone. An
    // empty list still sets the field, and the rows expect that to hold on no day, while a field
    // left unset holds on all of them.
    return [w](AppConfig& c) { c.weekly = w; };
}
// A nullopt leaves that side of the window open, which is how the rows with only a start or only
// an end are made.
Edit window(std::optional<std::string> start, std::optional<std::string> end) {
    return [start, end](AppConfig& c) {
        c.startDt = start;
        c.endDt = end;
    };
}

TEST(ScheduleRule, Table) {
    // Both ends of a window belong to it, to the nanosecond: for an end of 17:00 the moment
    // 17:00:00 is inside and one nanosecond later is outside. A bound that cannot be read counts
    // as absent, so "24:00" to "17:00" is open from midnight on. A window is not carried over
    // midnight: for 22:00 to 06:00, 23:00 lies after the end and 05:00 before the start, so
    // neither holds.
    const std::vector<ScheduleCase> cases = {
        {"no condition", nullptr, always(true)},

        // Weekdays.
        {"weekly empty", weekly({}), always(false)},
        {"weekly empty beats an open window", [](AppConfig& c) {
             // The window below would let noon through, so an answer of false at that hour can
             // come only from the empty list.
             c.weekly = std::vector<std::string>{};
             c.startDt = "00:00";
             c.endDt = "23:59";
         },
         always(false)},
        {"mon", weekly(names({"mon"})), week_active_on({Weekday::monday})},
        {"MON", weekly(names({"MON"})), week_active_on({Weekday::monday})},
        {"Mon", weekly(names({"Mon"})), week_active_on({Weekday::monday})},
        {"mOn", weekly(names({"mOn"})), week_active_on({Weekday::monday})},
        {"thu", weekly(names({"thu"})), week_active_on({Weekday::thursday})},
        {"THUR", weekly(names({"THUR"})), week_active_on({Weekday::thursday})},
        {"Thurs", weekly(names({"Thurs"})), week_active_on({Weekday::thursday})},
        {"tues", weekly(names({"tues"})), week_active_on({Weekday::tuesday})},
        {"TUE", weekly(names({"TUE"})), week_active_on({Weekday::tuesday})},
        {"each short name", weekly(names({"sun", "wed", "fri", "sat"})),
         week_active_on({Weekday::sunday, Weekday::wednesday, Weekday::friday, Weekday::saturday})},
        {"full day name", weekly(names({"monday"})), always(false)},
        {"full day name capitalised", weekly(names({"Friday"})), always(false)},
        {"empty text", weekly(names({""})), always(false)},
        {"leading space", weekly(names({" mon"})), always(false)},
        {"trailing space", weekly(names({"mon "})), always(false)},
        {"full name and fri", weekly(names({"monday", "fri"})), week_active_on({Weekday::friday})},
        {"leading space and fri", weekly(names({" mon", "fri"})), week_active_on({Weekday::friday})},
        {"empty text and fri", weekly(names({"", "fri"})), week_active_on({Weekday::friday})},
        {"mon and fri", weekly(names({"mon", "fri"})), week_active_on({Weekday::monday, Weekday::friday})},
        {"the same day twice", weekly(names({"sat", "SAT"})), week_active_on({Weekday::saturday})},

        // Days of the month.
        {"monthly empty", [](AppConfig& c) { c.monthly = std::vector<std::uint32_t>{}; }, always(false)},
        {"monthly 0 and 32", [](AppConfig& c) { c.monthly = std::vector<std::uint32_t>{0, 32}; }, month_active_on({})},
        {"monthly largest value", [](AppConfig& c) { c.monthly = std::vector<std::uint32_t>{4294967295u}; },
         month_active_on({})},
        {"monthly 31", [](AppConfig& c) { c.monthly = std::vector<std::uint32_t>{31}; }, month_active_on({31})},
        {"monthly 1", [](AppConfig& c) { c.monthly = std::vector<std::uint32_t>{1}; }, month_active_on({1})},
        {"monthly 0, 15 and 32", [](AppConfig& c) { c.monthly = std::vector<std::uint32_t>{0, 15, 32}; },
         month_active_on({15})},
        {"monthly 5 and 20", [](AppConfig& c) { c.monthly = std::vector<std::uint32_t>{5, 20}; },
         month_active_on({5, 20})},

        // The daily window.
        {"09:00 to 17:00", window("09:00", "17:00"),
         {{wed(0, 0), false},
          {wed(8, 59, 59, kLastNanosecond), false},
          {wed(9, 0, 0, 0), true},
          {wed(9, 0, 0, 1), true},
          {wed(12, 30), true},
          {wed(16, 59, 59, kLastNanosecond), true},
          {wed(17, 0, 0, 0), true},
          {wed(17, 0, 0, 1), false},
          {wed(17, 0, 30), false},
          {wed(17, 1), false},
          {wed(23, 59, 59, kLastNanosecond), false}}},
        {"12:00 to 12:00", window("12:00", "12:00"),
         {{wed(11, 59, 59, kLastNanosecond), false},
          {wed(12, 0, 0, 0), true},
          {wed(12, 0, 0, 1), false},
          {wed(12, 0, 1), false}}},
        {"22:00 to 06:00 never holds", window("22:00", "06:00"),
         {{wed(23, 0), false},
          {wed(5, 0), false},
          {wed(22, 0), false},
          {wed(6, 0), false},
          {wed(0, 0), false},
          {wed(12, 0), false}}},
        {"one-digit hour and minute", window("9:5", "17:00"),
         {{wed(9, 4, 59, kLastNanosecond), false}, {wed(9, 5), true}}},
        {"start 24:00 ignored", window("24:00", std::nullopt),
         {{wed(0, 0), true}, {wed(12, 0), true}, {wed(23, 59, 59, kLastNanosecond), true}}},
        {"start with seconds ignored", window("09:00:00", std::nullopt), {{wed(0, 0), true}, {wed(8, 0), true}}},
        {"start with trailing space ignored", window("09:00 ", std::nullopt), {{wed(0, 0), true}, {wed(8, 0), true}}},
        {"start 24:00 with end 17:00", window("24:00", "17:00"),
         {{wed(0, 0), true}, {wed(17, 0), true}, {wed(17, 0, 0, 1), false}}},
        {"end with seconds ignored", window("09:00", "17:00:00"),
         {{wed(8, 59), false}, {wed(9, 0), true}, {wed(23, 59, 59, kLastNanosecond), true}}},
        {"end minute 60 ignored", window(std::nullopt, "05:60"), {{wed(0, 0), true}, {wed(23, 0), true}}},
        {"only start", window("09:00", std::nullopt),
         {{wed(8, 59, 59, kLastNanosecond), false}, {wed(9, 0), true}, {wed(23, 59, 59, kLastNanosecond), true}}},
        {"only end 06:00", window(std::nullopt, "06:00"),
         {{wed(0, 0, 0, 0), true},
          {wed(3, 0), true},
          {wed(5, 59, 59, kLastNanosecond), true},
          {wed(6, 0, 0, 0), true},
          {wed(6, 0, 0, 1), false},
          {wed(12, 0), false}}},
        {"window from midnight to 23:59", window("00:00", "23:59"),
         {{wed(0, 0), true}, {wed(23, 59), true}, {wed(23, 59, 0, 1), false}}},

        // The tests together.
        {"failing weekday with unreadable bounds", [](AppConfig& c) {
             // Tuesday shows that ignoring both bounds does not switch off the weekday test, and
             // Monday that the unreadable bounds do not block a day that passes.
             c.weekly = names({"mon"});
             c.startDt = "24:00";
             c.endDt = "nonsense";
         },
         {{at(Weekday::tuesday, 2, 12, 0), false}, {at(Weekday::monday, 1, 12, 0), true}}},
        {"weekday passes, day of month fails", [](AppConfig& c) {
             // The conditions are joined by "and": Monday the 8th has the right weekday alone,
             // Tuesday the 1st the right date alone, and both fail.
             c.weekly = names({"mon"});
             c.monthly = std::vector<std::uint32_t>{1};
         },
         {{at(Weekday::monday, 1, 12, 0), true},
          {at(Weekday::monday, 8, 12, 0), false},
          {at(Weekday::tuesday, 1, 12, 0), false}}},
        {"all four", [](AppConfig& c) {
             // The first two probes sit exactly on the bounds. Each of the other four breaks a
             // single condition: one second too early, one nanosecond too late, the wrong date,
             // the wrong weekday.
             c.weekly = names({"fri"});
             c.monthly = std::vector<std::uint32_t>{13};
             c.startDt = "08:30";
             c.endDt = "18:45";
         },
         {{at(Weekday::friday, 13, 8, 30), true},
          {at(Weekday::friday, 13, 18, 45), true},
          {at(Weekday::friday, 13, 8, 29, 59), false},
          {at(Weekday::friday, 13, 18, 45, 0, 1), false},
          {at(Weekday::friday, 14, 12, 0), false},
          {at(Weekday::thursday, 13, 12, 0), false}}},
        {"fields the rule does not read", [](AppConfig& c) {
             // Changes settings that have nothing to do with time; the answer must stay that of
             // the default config.
             c.interval = 0;
             c.random = false;
             c.fileTargets.push_back("a.png");
             c.windowWidth = 1;
         },
         always(true)},
    };

    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // A new config for each row, so that no edit leaks into the next one.
        AppConfig config = default_app_config();
        if (row.edit) row.edit(config);
        // A row without probes would pass without testing anything.
        ASSERT_FALSE(row.probes.empty());
        for (const auto& probe : row.probes) {
            const auto& n = probe.now;
            // Rows hold many probes, so a failure has to name the moment as well as the row.
            // EXPECT lets the remaining probes run after a failure.
            SCOPED_TRACE(std::string(weekday_name(n.weekday)) + " day " + std::to_string(n.day_of_month) + " second " +
                         std::to_string(n.seconds_of_day) + " ns " + std::to_string(n.nanoseconds));
            EXPECT_EQ(is_within_schedule(n, config), probe.active);
        }
    }
}

// Accepts three-letter names in any case, plus "tues", "thur" and "thurs". Prefixes, longer forms
// and surrounding characters are refused, not trimmed or guessed at.
TEST(ScheduleRule, ParseWeekday) {
    struct Case {
        std::string text;
        std::optional<Weekday> day;
    };
    // The strings with an embedded zero byte are built with an explicit length, since a plain
    // literal would end at that byte and "mon\0" would turn into the valid "mon".
    const std::vector<Case> cases = {
        {"mon", Weekday::monday},     {"MON", Weekday::monday},       {"Mon", Weekday::monday},
        {"tue", Weekday::tuesday},    {"tues", Weekday::tuesday},     {"TuEs", Weekday::tuesday},
        {"wed", Weekday::wednesday},  {"WED", Weekday::wednesday},    {"thu", Weekday::thursday},
        {"thur", Weekday::thursday},  {"thurs", Weekday::thursday},   {"THURS", Weekday::thursday},
        {"fri", Weekday::friday},     {"sat", Weekday::saturday},     {"sun", Weekday::sunday},
        {"Sun", Weekday::sunday},
        // Nothing else names a day.
        {"", std::nullopt},           {"monday", std::nullopt},       {"Monday", std::nullopt},
        {"tuesday", std::nullopt},    {"thursday", std::nullopt},     {"mo", std::nullopt},
        {"we", std::nullopt},         {"tu", std::nullopt},           {"th", std::nullopt},
        {"weds", std::nullopt},       {"frid", std::nullopt},         {"satu", std::nullopt},
        {"thursd", std::nullopt},     {" mon", std::nullopt},         {"mon ", std::nullopt},
        {"mon.", std::nullopt},       {"\tmon", std::nullopt},        {"1", std::nullopt},
        {"0", std::nullopt},          {std::string("mon\0", 4), std::nullopt},
        {std::string("m\0on", 4), std::nullopt},
        // Only ASCII letters are lower-cased: full-width and accented
        // letters stay as they are.
        {"\xEF\xBD\x8D\xEF\xBD\x8F\xEF\xBD\x8E", std::nullopt},  // full-width "mon"
        {"m\xC3\xB6n", std::nullopt},
        {"\xC5\xBFun", std::nullopt},  // long s, which some case foldings map to s
    };
    for (const auto& row : cases) {
        SCOPED_TRACE("text \"" + row.text + "\"");
        EXPECT_EQ(parse_weekday(row.text), row.day);
    }
}

// A bound is read as seconds since midnight, 12:34 giving 12 * 3600 + 34 * 60 = 45240. Midnight is
// 0, a value of its own and different from nullopt.
TEST(ScheduleRule, ParseTimeBound) {
    struct Case {
        std::string text;
        std::optional<std::uint32_t> seconds;
    };
    // A single digit is taken as a number, not padded on the right: "9:5" is five past nine, 32400
    // + 300 = 32700. Hours end at 23 and minutes at 59, so the largest bound is 86340.
    const std::vector<Case> cases = {
        {"00:00", 0u},         {"09:00", 32400u},     {"17:00", 61200u},    {"23:59", 86340u},
        {"12:34", 45240u},
        // One digit of hour or minute reads as well.
        {"9:05", 32700u},      {"9:5", 32700u},       {"09:5", 32700u},     {"0:0", 0u},
        // Unreadable.
        {"", std::nullopt},    {":", std::nullopt},   {"9:", std::nullopt}, {":05", std::nullopt},
        {"24:00", std::nullopt}, {"99:00", std::nullopt}, {"12:60", std::nullopt}, {"12:99", std::nullopt},
        {"09:00:00", std::nullopt}, {"09:00 ", std::nullopt}, {" 09:00", std::nullopt}, {"09: 00", std::nullopt},
        {"09 :00", std::nullopt}, {"\t09:00", std::nullopt}, {"09:00\n", std::nullopt}, {"+9:00", std::nullopt},
        {"-1:00", std::nullopt}, {"09:+5", std::nullopt}, {"009:00", std::nullopt}, {"09:005", std::nullopt},
        {"0900", std::nullopt}, {"09.00", std::nullopt}, {"09-00", std::nullopt}, {"9h00", std::nullopt},
        {"09:00pm", std::nullopt}, {"a9:00", std::nullopt}, {std::string("09:00\0", 6), std::nullopt},
        {"\xD9\xA9:00", std::nullopt},  // an Arabic-Indic digit nine
    };
    for (const auto& row : cases) {
        SCOPED_TRACE("text \"" + row.text + "\"");
        EXPECT_EQ(parse_time_bound(row.text), row.seconds);
    }
}

// What the C library says about the same moment, to the second.
LocalDateTime from_tm(const std::tm& tm) {
    // tm_wday also counts from Sunday as 0, so it can be cast directly. A std::tm carries no
    // fraction, hence the zero, which expect_matches replaces.
    return {static_cast<Weekday>(tm.tm_wday), static_cast<unsigned>(tm.tm_mday),
            static_cast<std::uint32_t>(tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec), 0};
}

std::tm local_tm(std::time_t t) {
    std::tm tm{};
#ifdef _WIN32
    // The Windows function takes the result first and the time second, the reverse of the POSIX
    // one below.
    localtime_s(&tm, &t);
#else
    localtime_r(&t, &tm);
#endif
    return tm;
}

// Pairs compare by seconds first and by nanoseconds only on a tie, so 61200 s with 999 ns comes
// before 61201 s with 0 ns.
std::pair<std::uint32_t, std::uint32_t> time_of_day(const LocalDateTime& t) { return {t.seconds_of_day, t.nanoseconds}; }

// A reading of the system clock as whole seconds and a fraction; a clock
// coarser than local_now's is rounded outward to keep the bounds true.
struct ClockReading {
    std::time_t seconds;
    std::uint32_t nanoseconds;
};

// The caller chooses the direction of rounding. It is applied before the split into seconds and
// fraction, so rounding up can carry: 5.9999995 s rounded up to microseconds becomes 6 s and 0 ns.
template <class Round>
ClockReading read_system_clock(Round round) {
    using namespace std::chrono;
    const auto since_epoch = round(system_clock::now().time_since_epoch());
    // Rounding down keeps the remainder between 0 and 999'999'999, as the unsigned field requires.
    const auto whole = floor<seconds>(since_epoch);
    return {static_cast<std::time_t>(whole.count()), static_cast<std::uint32_t>(nanoseconds(since_epoch - whole).count())};
}

// Reads local_now between two readings of the system clock and expects it to
// lie between them; expected_at breaks a whole second down. Retries when the
// day turns over in between.
void expect_matches(const std::function<LocalDateTime(std::time_t)>& expected_at) {
    using std::chrono::microseconds;
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Down for the lower bound, up for the upper one: a reading of 10.1234567 s gives
        // 10.123456 s here and would give 10.123457 s below.
        const ClockReading before = read_system_clock([](auto d) { return std::chrono::floor<microseconds>(d); });
        const LocalDateTime now = local_now();
        const ClockReading after = read_system_clock([](auto d) { return std::chrono::ceil<microseconds>(d); });
        LocalDateTime lo = expected_at(before.seconds);
        lo.nanoseconds = before.nanoseconds;
        LocalDateTime hi = expected_at(after.seconds);
        hi.nanoseconds = after.nanoseconds;
        // Across midnight the time of day falls back to 0, so the lower bound would exceed the
        // upper one and the expected date would be ambiguous. A new attempt is then made.
        if (lo.day_of_month != hi.day_of_month) continue;
        EXPECT_EQ(now.weekday, lo.weekday);
        EXPECT_EQ(now.day_of_month, lo.day_of_month);
        EXPECT_LE(time_of_day(lo), time_of_day(now));
        EXPECT_LE(time_of_day(now), time_of_day(hi));
        EXPECT_LT(now.seconds_of_day, 86400u);
        EXPECT_LT(now.nanoseconds, 1'000'000'000u);
        // One attempt within a single day settles the test; the failure below is reached after
        // three that crossed midnight.
        return;
    }
    FAIL() << "the day kept turning over";
}

TEST(LocalNow, AgreesWithLocaltime) {
#ifdef _WIN32
    // The C library reads TZ in a syntax of its own, the system ignores it.
    if (std::getenv("TZ") != nullptr) GTEST_SKIP() << "TZ is set: the C library and the system zone may differ";
#endif
    // Uses whatever zone the machine has, with the C library's own breakdown as the expected
    // value.
    expect_matches([](std::time_t t) { return from_tm(local_tm(t)); });
}

// Windows takes its zone from the system settings, not from TZ.
#ifndef _WIN32

std::tm utc_tm(std::time_t t) {
    // UTC does not depend on TZ, so the expected values below stay independent of the zone lookup
    // being tested.
    std::tm tm{};
    gmtime_r(&t, &tm);
    return tm;
}

// Sets TZ for one test and puts the old value back.
class TimeZone {
public:
    explicit TimeZone(const char* zone) {
        // The text is copied at once, because the pointer from getenv may stop being valid when
        // the variable is changed.
        if (const char* old = std::getenv("TZ")) old_ = old;
        // No tzset here: the clock must look the zone up itself.
        setenv("TZ", zone, 1);
    }
    ~TimeZone() {
        // A variable that was not set before is removed again instead of being left empty. The
        // tzset call then brings the C library back to the restored zone for later tests.
        if (old_) setenv("TZ", old_->c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

private:
    // Empty when TZ was not set at the start.
    std::optional<std::string> old_;
};

// A zone set after the first reading must count at the next one: the
// schedule follows the zone's current offset.
TEST(LocalNow, FollowsTheZoneInEffect) {
    {
        // The braces end the object's life before the next zone is set, so the old value is back
        // in place each time.
        const TimeZone utc("UTC0");
        expect_matches([](std::time_t t) { return from_tm(utc_tm(t)); });
    }
    {
        const TimeZone plus_nine("KVT-9");  // nine hours east of UTC, no daylight saving
        // In a TZ string a minus sign means east of UTC, so nine hours are added: midnight UTC is
        // expected as 09:00.
        expect_matches([](std::time_t t) { return from_tm(utc_tm(t + 9 * 3600)); });
    }
    {
        const TimeZone minus_half("KVT+3:30");  // three and a half hours west of UTC
        // A plus sign means west, so 12600 seconds are taken off: 01:00 UTC is expected as 21:30
        // on the day before, date and weekday included.
        expect_matches([](std::time_t t) { return from_tm(utc_tm(t - (3 * 3600 + 30 * 60))); });
    }
}

#endif  // _WIN32

}  // namespace
}  // namespace kelvane
