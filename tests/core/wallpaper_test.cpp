/*
 * Runs the wallpaper read, set and error-text functions against an in-memory system instead of the
 * real one. A test loads the fake with a result code, a last error, message texts and buffer
 * contents, then calls a public function. That call goes through the installed layer and the
 * system-parameters backend into the fake's callbacks, which record the arguments and the order of
 * calls. Checks then compare the returned value or the stderr line with what the fake saw. One
 * fake serves a whole test, so its settings, captures and log carry over from row to row unless a
 * row resets them.
 */
#include "app/core/wallpaper.hpp"

#include "app/core/wallpaper_layer.hpp"
#include "platform/paths/path_text.hpp"
#include "platform/wallpaper/system_parameters.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kelvane {
namespace {

// Size in UTF-16 units of the read buffer. The fake checks and fills the buffer by this count
// without being told its length, so the backend must hand over at least this many units, and a
// row's fill must not be longer.
constexpr std::size_t kBufferUnits = 260;

// Stands in for the system: every call is logged in order, so a test sees
// that the last error is read right after the failed call and nowhere else.
struct FakeSystem {
    // What the next wallpaper call does.
    int result = 1;
    std::uint32_t error_after_call = 0;  // the last error after a call that does not return 1
    std::u16string fill;                 // written from the start of a read buffer

    // Message texts per code; a code not listed fails the lookup.
    std::map<std::uint32_t, std::u16string> messages = {
        {5, u"Access is denied.\r\n"},
        {2, u"The system cannot find the file.\r\n"},
    };
    // Replaces the last error once a message lookup fails. A text such as "OS Error 1234
    // (FormatMessageW() returned error 317)" therefore proves that the first code was kept before
    // the lookup and the second was read after it.
    std::uint32_t error_after_lookup = 317;

    // What the calls saw.
    std::vector<std::string> log;
    // Arguments of the latest call alone; an earlier call's values are overwritten. Nothing clears
    // them between rows, so a call that was never made would leave the old values standing.
    std::uint32_t action = 0, parameter = 0, flags = 0;
    bool buffer_was_zeroed = false;
    std::u16string set_units;  // the write buffer up to and including its 0 unit

    // The simulated last-error slot: the call and a failed message lookup write it, and last_error
    // returns it without clearing it.
    std::uint32_t last = 0;

    // The callbacks capture this, so the fake must stay at its address and outlive whatever holds
    // the returned set. Results and messages are looked up when a callback runs, so a test may
    // change the fields after the layer is installed.
    platform::SystemParametersCalls calls() {
        platform::SystemParametersCalls l;
        l.call = [this](std::uint32_t a, std::uint32_t p, void* buffer, std::uint32_t f) {
            log.push_back("call");
            action = a;
            parameter = p;
            flags = f;
            auto* units = static_cast<char16_t*>(buffer);
            if (a == 0x73) {
                buffer_was_zeroed = true;
                // Checked before the fill is copied in, since the fill would hide leftovers. A
                // single non-zero unit turns the flag false for the rest of the loop.
                for (std::size_t i = 0; i < kBufferUnits; ++i) buffer_was_zeroed &= units[i] == 0;
                // Copies no terminator: the units after the fill stay 0 only because the caller
                // zeroed them. The copy also happens when the result is a failure, so a row can
                // leave a plausible path behind a failed call.
                std::copy(fill.begin(), fill.end(), units);
            } else {
                set_units.clear();
                // A write carries no length here, so the loop relies on the 0 unit; a buffer
                // without one would be read past its end. Units behind the first 0 are not
                // captured.
                for (std::size_t i = 0;; ++i) {
                    set_units.push_back(units[i]);
                    if (units[i] == 0) break;
                }
            }
            // A success leaves some earlier code behind, which must not be read.
            last = result == 1 ? 99 : error_after_call;
            return result;
        };
        l.last_error = [this] {
            log.push_back("last_error");
            return last;
        };
        l.message = [this](std::uint32_t code) -> std::optional<std::u16string> {
            log.push_back("message " + std::to_string(code));
            const auto it = messages.find(code);
            if (it == messages.end()) {
                last = error_after_lookup;
                return std::nullopt;
            }
            return it->second;
        };
        return l;
    }
};

// The core over the system-parameters rules over a stand-in system.
class WallpaperTest : public ::testing::Test {
protected:
    // Must be declared before the layer: members are built in order and destroyed in reverse, so
    // the callbacks never outlive the fake they point to.
    FakeSystem fake;
    ScopedWallpaperLayer scoped{platform::system_parameters_backend(fake.calls())};
};

// The units of a write buffer: the text's units and the single 0 unit.
std::u16string with_zero(std::u16string units) {
    units.push_back(u'\0');
    return units;
}

// Pads with 0 units up to total, which places whatever is appended next at a chosen index. With
// total 258, an appended surrogate pair fills units 258 and 259, the last two of the buffer. A
// head longer than total would be cut.
std::u16string units_with_zeros(std::u16string head, std::size_t total = kBufferUnits) {
    head.resize(total, u'\0');
    return head;
}

// --- reading -------------------------------------------------------------

struct ReadCase {
    const char* name;
    int result;
    std::uint32_t error_code;
    std::u16string fill;
    // The empty string and nothing are different outcomes: a buffer of zeros is a successful read
    // of "", not an error.
    std::optional<std::string> text;  // the wallpaper text, or nothing for an error
    std::string error;                // the display text of the error
};

TEST_F(WallpaperTest, GetDesktopWallpaper) {
    const std::u16string lone_high(1, char16_t(0xD800));
    const std::u16string lone_low(1, char16_t(0xDC00));
    // The text ends after the last non-zero unit, not at the first 0: "a\0\0b" stays four
    // characters, while the zeros behind it are dropped. The full buffer has to be valid UTF-16,
    // so a surrogate at index 200 fails the read although the path before it ended at unit 11.
    const ReadCase rows[] = {
        {"no wallpaper: the buffer is left all 0", 1, 0, u"", "", ""},
        {"a plain path", 1, 0, u"C:\\Users\\a\\wall.png", "C:\\Users\\a\\wall.png", ""},
        {"a character above U+FFFF arrives as a surrogate pair", 1, 0, u"C:\\\U0001F304.png",
         "C:\\\xF0\x9F\x8C\x84.png", ""},
        {"all 260 units non-zero", 1, 0, std::u16string(kBufferUnits, u'x'), std::string(kBufferUnits, 'x'), ""},
        {"NULs before the last other character stay", 1, 0, std::u16string(u"a\0\0b", 4), std::string("a\0\0b", 4),
         ""},
        {"a pair in the last two units keeps every NUL before it", 1, 0,
         units_with_zeros(u"a", kBufferUnits - 2) + u"\U0001F304",
         "a" + std::string(kBufferUnits - 3, '\0') + "\xF0\x9F\x8C\x84", ""},
        {"an unpaired high surrogate", 1, 0, u"C:\\a" + lone_high + u".png", std::nullopt,
         "invalid utf-16: lone surrogate found"},
        {"an unpaired low surrogate", 1, 0, u"C:\\a" + lone_low + u".png", std::nullopt,
         "invalid utf-16: lone surrogate found"},
        {"a high surrogate followed by a 0 unit", 1, 0, u"C:\\a" + lone_high, std::nullopt,
         "invalid utf-16: lone surrogate found"},
        {"a surrogate past the first 0 unit still fails the read", 1, 0,
         units_with_zeros(u"C:\\wall.png", 200) + lone_low, std::nullopt, "invalid utf-16: lone surrogate found"},
        {"a high surrogate in the very last unit", 1, 0, units_with_zeros(u"", kBufferUnits - 1) + lone_high,
         std::nullopt, "invalid utf-16: lone surrogate found"},
        {"the call returns 0", 0, 5, u"", std::nullopt, "Access is denied. (os error 5)"},
        {"the call returns 2, which is no success", 2, 5, u"C:\\wall.png", std::nullopt,
         "Access is denied. (os error 5)"},
        {"the call returns -1", -1, 2, u"", std::nullopt, "The system cannot find the file. (os error 2)"},
    };
    for (const ReadCase& row : rows) {
        SCOPED_TRACE(row.name);
        fake.result = row.result;
        fake.error_after_call = row.error_code;
        fake.fill = row.fill;
        fake.log.clear();

        const Expected<std::string, std::string> got = get_desktop_wallpaper();

        EXPECT_EQ(fake.action, 0x73u);
        EXPECT_EQ(fake.parameter, 260u);
        EXPECT_EQ(fake.flags, 0u);
        EXPECT_TRUE(fake.buffer_was_zeroed);
        if (row.text) {
            // The assertion guards the dereference below. Being fatal, it also ends the test, so
            // later rows do not run after such a mismatch.
            ASSERT_TRUE(got.has_value()) << got.error();
            EXPECT_EQ(*got, *row.text);
            EXPECT_EQ(fake.log, std::vector<std::string>{"call"});
        } else {
            ASSERT_FALSE(got.has_value());
            // The last error is read right after a failed call, and a
            // buffer that is no valid UTF-16 asks the system nothing more.
            if (row.result != 1) {
                EXPECT_EQ(fake.log, (std::vector<std::string>{"call", "last_error", "message " +
                                                                 std::to_string(row.error_code)}));
            } else {
                EXPECT_EQ(fake.log, std::vector<std::string>{"call"});
            }
            EXPECT_EQ(got.error(), row.error);
        }
    }
}

// --- display text ----------------------------------------------------------

struct DisplayCase {
    const char* name;
    // Signed because the text shows it so, while the lookup takes it unsigned: 0x80070005 is
    // displayed as -2147024891 but logged as "message 2147942405".
    std::int32_t code;
    std::optional<std::u16string> message;  // nothing: the lookup fails
    std::string text;
};

TEST_F(WallpaperTest, DisplayTextOfASystemError) {
    // White space is trimmed from the end only, and a message that trims to nothing still gets its
    // " (os error 5)" suffix. The expected text with inner white space is split into two literals
    // because the "de" of "denied" would otherwise be read as more hex digits of \x80.
    const DisplayCase rows[] = {
        {"the closing line break is removed", 5, u"Access is denied.\r\n", "Access is denied. (os error 5)"},
        {"a message without a line break", 5, u"Access is denied.", "Access is denied. (os error 5)"},
        {"all trailing Unicode white space goes, leading and inner white space stay", 5,
         u" Access\u2028is\u3000denied.\t\u00A0\u3000\u2029\u0085 \r\n",
         " Access\xE2\x80\xA8is\xE3\x80\x80"
         "denied. (os error 5)"},
        {"a message of white space alone", 5, u" \r\n", " (os error 5)"},
        {"a message above U+FFFF", 5, u"\U0001F304\r\n", "\xF0\x9F\x8C\x84 (os error 5)"},
        {"the code is shown as a signed number", static_cast<std::int32_t>(0x80070005u), u"Denied.\r\n",
         "Denied. (os error -2147024891)"},
        {"the lookup fails", 1234, std::nullopt, "OS Error 1234 (FormatMessageW() returned error 317)"},
        {"the message is not valid UTF-16", 6, u"The handle\xD800 is invalid.\r\n",
         "OS Error 6 (FormatMessageW() returned invalid UTF-16)"},
        {"a lone surrogate at the end is not white space", 6, u"The handle is invalid.\xDBFF\r\n",
         "OS Error 6 (FormatMessageW() returned invalid UTF-16)"},
    };
    for (const DisplayCase& row : rows) {
        SCOPED_TRACE(row.name);
        // Drops the fake's default messages and those of the previous row, so a row without a
        // message really makes the lookup fail.
        fake.messages.clear();
        if (row.message) fake.messages[static_cast<std::uint32_t>(row.code)] = *row.message;
        fake.log.clear();

        // Calls the formatting function directly with a fresh set of callbacks, bypassing the
        // installed layer; they still log into the same fake.
        EXPECT_EQ(platform::system_error_text(fake.calls(), static_cast<std::uint32_t>(row.code)), row.text);

        std::vector<std::string> expected_log = {"message " + std::to_string(static_cast<std::uint32_t>(row.code))};
        // The last error is wanted only when the lookup itself failed. A message that arrives but
        // is not valid UTF-16 has no system error behind it, so that case logs the lookup alone.
        if (!row.message) expected_log.push_back("last_error");
        EXPECT_EQ(fake.log, expected_log);
    }
}

// --- setting ---------------------------------------------------------------

struct SetCase {
    const char* name;
    std::string text;
    std::u16string units;  // the write buffer, its single 0 unit included
};

TEST_F(WallpaperTest, SetDesktopWallpaperPassesTheTextAsUtf16AndOneZeroUnit) {
    // Worked pair for U+1F304: less 0x10000 it is 0xF304, whose upper ten bits 0x3C give 0xD83C
    // and whose lower ten bits 0x304 give 0xDF04. The last code point, U+10FFFF, gives the highest
    // pair, 0xDBFF 0xDFFF. The empty text is valid input and still reaches the system.
    const SetCase rows[] = {
        {"a plain path", "C:\\Users\\a\\wall.png", with_zero(u"C:\\Users\\a\\wall.png")},
        {"the empty text gives the 0 unit alone", "", std::u16string(1, u'\0')},
        {"two- and three-byte characters are one unit each", "\xC3\xA9\xE5\xA3\x81\xEF\xBF\xBD",
         with_zero(u"\u00E9\u58C1\uFFFD")},
        {"a character above U+FFFF is a surrogate pair, high unit first", "a\xF0\x9F\x8C\x84",
         with_zero(u"a\xD83C\xDF04")},
        {"the last code point", "\xF4\x8F\xBF\xBF", with_zero(u"\xDBFF\xDFFF")},
    };
    for (const SetCase& row : rows) {
        SCOPED_TRACE(row.name);
        fake.log.clear();
        const Expected<void, std::string> got = set_desktop_wallpaper(row.text);
        EXPECT_TRUE(got.has_value());
        EXPECT_EQ(fake.action, 0x14u);
        EXPECT_EQ(fake.parameter, 0u);
        EXPECT_EQ(fake.flags, 3u);
        EXPECT_EQ(fake.set_units, row.units);
        EXPECT_EQ(fake.log, std::vector<std::string>{"call"});
    }
}

TEST_F(WallpaperTest, SetDesktopWallpaperSucceedsOnlyOnOne) {
    struct Row {
        int result;
        bool ok;
    };
    // The 2 and -1 rows catch a check for "non-zero" or "not negative" in place of one for exactly
    // 1.
    for (const Row row : {Row{1, true}, Row{0, false}, Row{2, false}, Row{-1, false}}) {
        SCOPED_TRACE(row.result);
        fake.result = row.result;
        // Set for the successful row too, but there the fake leaves 99 behind instead, and the log
        // shows that nobody reads it.
        fake.error_after_call = 5;
        fake.log.clear();
        const Expected<void, std::string> got = set_desktop_wallpaper("C:\\wall.png");
        EXPECT_EQ(got.has_value(), row.ok);
        if (!row.ok) {
            EXPECT_EQ(got.error(), "Access is denied. (os error 5)");
            EXPECT_EQ(fake.log, (std::vector<std::string>{"call", "last_error", "message 5"}));
        } else {
            EXPECT_EQ(fake.log, std::vector<std::string>{"call"});
        }
    }
}

// The s suffix keeps the embedded NUL; a plain literal would be cut there when turned into a
// string. A lone NUL and a trailing one are refused as well, unlike the empty text, which has no
// NUL and is accepted.
TEST_F(WallpaperTest, ATextHoldingANulNeverReachesTheSystem) {
    using namespace std::string_literals;
    // The system would stop at the NUL and show the file named by the text
    // before it.
    for (const std::string& text : {"/etc/hostname\0.png"s, "\0"s,
                                   "C:\\a.png\0"s}) {
        // The length identifies the row, as the texts hold NULs: 18, 1 and 9.
        SCOPED_TRACE(text.size());
        fake.log.clear();
        const Expected<void, std::string> got = set_desktop_wallpaper(text);
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error(), "The path holds a NUL character, so it names no file.");
        // An empty log shows that the refusal comes before the system call and that its wording
        // involves no message lookup.
        EXPECT_TRUE(fake.log.empty());
    }

    ::testing::internal::CaptureStderr();
    // Gives no result to check, so the stderr line is how the refusal becomes visible.
    apply_wallpaper(std::filesystem::path("/etc/hostname\0.png"s));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "failed to set wallpaper: The path holds a NUL character, so it names no file.\n");
    EXPECT_TRUE(fake.log.empty());
}

// --- the wrappers ------------------------------------------------------------

struct CurrentCase {
    const char* name;
    int result;
    std::uint32_t error_code;
    std::u16string fill;
    std::optional<std::string> path_text;  // the path given, as UTF-8, or nothing
    std::string diagnostics;
};

TEST_F(WallpaperTest, CurrentWallpaper) {
    // In the failed-lookup row, code 1234 is absent from the fake's default messages, so the
    // lookup fails and 317 becomes the second number in the line.
    const CurrentCase rows[] = {
        {"the wallpaper now set", 1, 0, u"C:\\wall \U0001F304.png", "C:\\wall \xF0\x9F\x8C\x84.png", ""},
        {"no wallpaper gives a present, empty path", 1, 0, u"", "", ""},
        {"a failed read", 2, 5, u"", std::nullopt, "failed to get current wallpaper: Access is denied. (os error 5)\n"},
        {"a failed message lookup", 0, 1234, u"", std::nullopt,
         "failed to get current wallpaper: OS Error 1234 (FormatMessageW() returned error 317)\n"},
        {"an unpaired surrogate", 1, 0, u"C:\\" + std::u16string(1, char16_t(0xDC00)), std::nullopt,
         "failed to get current wallpaper: invalid utf-16: lone surrogate found\n"},
    };
    for (const CurrentCase& row : rows) {
        SCOPED_TRACE(row.name);
        fake.result = row.result;
        fake.error_after_call = row.error_code;
        fake.fill = row.fill;

        ::testing::internal::CaptureStderr();
        const std::optional<std::filesystem::path> got = current_wallpaper();
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), row.diagnostics);

        // A failed read must give nothing, while an unset wallpaper must give a path that is
        // present but empty; comparing has_value first keeps the two apart and guards both
        // dereferences below.
        ASSERT_EQ(got.has_value(), row.path_text.has_value());
        if (got) {
            EXPECT_EQ(*got, platform::path_from_utf8(*row.path_text));
        }
    }
}

struct ApplyCase {
    const char* name;
    std::filesystem::path path;
    std::u16string units;
};

TEST_F(WallpaperTest, ApplyWallpaperSetsThePathsTextForm) {
    // What counts as malformed depends on the platform's path type: wide units on Windows, bytes
    // elsewhere. Setting replaces malformed parts instead of failing, unlike reading, where a lone
    // surrogate is an error. One unpaired surrogate becomes one U+FFFD, and the two bad bytes 0xFF
    // 0xFE become two.
    const ApplyCase rows[] = {
        {"a path with a character above U+FFFF", platform::path_from_utf8("C:\\a\\\xF0\x9F\x8C\x84.png"),
         with_zero(u"C:\\a\\\xD83C\xDF04.png")},
        {"the empty path sets the 0 unit alone", std::filesystem::path(), std::u16string(1, u'\0')},
#ifdef _WIN32
        {"an unpaired surrogate is set as U+FFFD", std::filesystem::path(std::wstring(L"C:\\a\xD800.png")),
         with_zero(u"C:\\a\uFFFD.png")},
#else
        {"bytes that are not UTF-8 are set as U+FFFD", std::filesystem::path("/tmp/a\xFF\xFE.png"),
         with_zero(u"/tmp/a\uFFFD\uFFFD.png")},
#endif
    };
    for (const ApplyCase& row : rows) {
        SCOPED_TRACE(row.name);
        ::testing::internal::CaptureStderr();
        apply_wallpaper(row.path);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(fake.action, 0x14u);
        EXPECT_EQ(fake.parameter, 0u);
        EXPECT_EQ(fake.flags, 3u);
        EXPECT_EQ(fake.set_units, row.units);
    }
}

// The log is deliberately not cleared between the three calls, so the last check covers the whole
// sequence.
TEST_F(WallpaperTest, AFailedApplyWritesOneLineAndTheNextCallTriesAgain) {
    const std::filesystem::path first = platform::path_from_utf8("C:\\first.png");
    const std::filesystem::path second = platform::path_from_utf8("C:\\second.png");

    fake.result = 2;
    fake.error_after_call = 5;
    ::testing::internal::CaptureStderr();
    apply_wallpaper(first);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "failed to set wallpaper: Access is denied. (os error 5)\n");
    // The fake captures the buffer even when it reports failure, which shows that the path did
    // reach the system.
    EXPECT_EQ(fake.set_units, with_zero(u"C:\\first.png"));

    fake.messages.clear();  // the message lookup fails this time
    // The error code stays 5 from the first attempt; only the result and the missing message
    // differ.
    fake.result = 0;
    ::testing::internal::CaptureStderr();
    apply_wallpaper(second);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "failed to set wallpaper: OS Error 5 (FormatMessageW() returned error 317)\n");
    EXPECT_EQ(fake.set_units, with_zero(u"C:\\second.png"));

    fake.result = 1;
    ::testing::internal::CaptureStderr();
    // Uses the path that failed first, so a failure must not be remembered in a way that blocks
    // the same path later.
    apply_wallpaper(first);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // Three entries for the first failure, four for the second, whose failed lookup needs another
    // last_error, and a single call for the success.
    EXPECT_EQ(fake.log, (std::vector<std::string>{"call", "last_error", "message 5", "call", "last_error",
                                                  "message 5", "last_error", "call"}));
}

}  // namespace
}  // namespace kelvane
