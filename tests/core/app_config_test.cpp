/*
 * Checks that a settings record survives the way from JSON and back, and that bad input fails with
 * an exact message and position. One table of texts drives two tests: the first parses each text
 * straight into a record, the second goes through a JSON value, so both readers are held to the
 * same answers except where a row says otherwise. The writing tests compare the text produced, and
 * the last test sends random records out and back through both forms. Expected records are built
 * as edits of the default.
 */
#include "app/core/app_config.hpp"
#include "base/utf8.hpp"
#include "tests/core/file_test_support.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <random>

namespace kelvane {
namespace {

using Edit = std::function<void(AppConfig&)>;

// An empty Edit gives the plain default record; the test before the call matters, since calling an
// empty std::function throws std::bad_function_call.
AppConfig with(const Edit& edit) {
    AppConfig c = default_app_config();
    if (edit) edit(c);
    return c;
}

// How the same text fares when it is first parsed into a value and the
// record is then read from that value.
enum class ValueForm {
    same,       // same record, or the same message without a position
    not_json,   // the text is no JSON value at all: nothing to compare
    different,  // the value form answers value_result instead
};

// A row expects a record when error is empty and a failure otherwise, so a row that should fail
// must carry a non-empty message. The value fields count only when value_form is
// ValueForm::different, and there an empty value_error again means that a record is expected.
struct ReadCase {
    const char* name;
    std::string text;
    // Either the record (as edits of the default) or an error.
    Edit record;
    std::string error;  // message without position; empty when a record is expected
    std::size_t line, column;
    ValueForm value_form;
    Edit value_record;        // for ValueForm::different with a record
    std::string value_error;  // for ValueForm::different with an error
};

// Rows: a text that reads as a record, or fails with a positioned error.
ReadCase reads(const char* name, std::string text, Edit record = {}, ValueForm form = ValueForm::same) {
    // The zeros for line and column are fillers: the tests read a position only when error is
    // non-empty.
    return {name, std::move(text), std::move(record), "", 0, 0, form, {}, ""};
}
ReadCase fails(const char* name, std::string text, std::string error, std::size_t line, std::size_t column,
               ValueForm form = ValueForm::same) {
    return {name, std::move(text), {}, std::move(error), line, column, form, {}, ""};
}
// A row whose value form answers differently: a record or an error.
ReadCase fails_but_value_reads(const char* name, std::string text, std::string error, std::size_t line,
                               std::size_t column, Edit value_record) {
    // The empty value_error at the end is what makes the value test expect value_record. It serves
    // repeated keys: the text reader stops at the second one, while the value form ends up with
    // the later value.
    return {name, std::move(text), {}, std::move(error), line, column, ValueForm::different, std::move(value_record), ""};
}
ReadCase fails_differently_as_value(const char* name, std::string text, std::string error, std::size_t line,
                                    std::size_t column, std::string value_error) {
    // Both forms fail here, each with its own message. An array of twelve is the case: the text
    // reader takes eleven elements and calls the rest trailing characters, while the value form
    // can report the length 12.
    return {name, std::move(text), {}, std::move(error), line, column, ValueForm::different, {}, std::move(value_error)};
}

// A depth of 3 gives [[[]]], and a depth of 0 gives an empty text, which is no JSON value.
std::string nested_array(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// Gives each of the eleven fields a value other than the default, and different ones to fields of
// the same type, so a reader or writer that drops or swaps a field shows up. It is built while the
// program's globals are initialised, so default_app_config() has to work that early.
const AppConfig kFull = with([](AppConfig& c) {
    c.interval = 30;
    c.startDt = "08:00";
    c.endDt = "17:30";
    c.weekly = std::vector<std::string>{"mon", "fri"};
    c.monthly = std::vector<std::uint32_t>{1, 15};
    c.defaultWallpaperPath = std::filesystem::path("C:\\w.png");
    c.fileTargets = {"a.png", "b.jpg"};
    c.random = false;
    c.windowWidth = 800;
    c.windowHeight = 600;
    c.windowMinimized = true;
});

Edit full = [](AppConfig& c) { c = kFull; };

// Builds the whole table anew at each call, so neither test can disturb the other's rows.
// Positions are written by hand: for a new row, count to the character at which the reader gives
// up. A duplicate key is reported at the closing quote of its second name: in {"random": true,
// "random": false} that is column 25.
std::vector<ReadCase> read_cases() {
    const std::string deep1000 = nested_array(1000);
    const auto N = ValueForm::not_json;
    return {
        // Forms and defaults.
        reads("empty object", "{}"),
        reads("empty array", "[]"),
        reads("one key", R"({"interval": 30})", [](AppConfig& c) { c.interval = 30; }),
        reads("all keys in order",
              R"({"interval":30,"startDt":"08:00","endDt":"17:30","weekly":["mon","fri"],"monthly":[1,15],)"
              R"("defaultWallpaperPath":"C:\\w.png","fileTargets":["a.png","b.jpg"],"random":false,)"
              R"("windowWidth":800,"windowHeight":600,"windowMinimized":true})",
              full),
        reads("all keys in another order",
              R"({"windowMinimized":true,"random":false,"fileTargets":["a.png","b.jpg"],"windowHeight":600,)"
              R"("monthly":[1,15],"endDt":"17:30","weekly":["mon","fri"],"windowWidth":800,"startDt":"08:00",)"
              R"("defaultWallpaperPath":"C:\\w.png","interval":30})",
              full),
        reads("array of eleven",
              R"([30, "08:00", "17:30", ["mon", "fri"], [1, 15], "C:\\w.png", ["a.png", "b.jpg"], false, 800, 600, true])",
              full),
        reads("short array takes defaults", R"([5, "01:00"])", [](AppConfig& c) {
            // Array elements go to the fields by position, in the order interval, startDt, endDt
            // and so on; the nine not given keep their defaults.
            c.interval = 5;
            c.startDt = "01:00";
        }),
        fails_differently_as_value("array of twelve", R"([60, null, null, null, null, null, [], true, null, null, null, 7])",
                                   "trailing characters", 1, 64, "invalid length 12, expected fewer elements in array"),
        fails("array of eleven with trailing comma", R"([60, null, null, null, null, null, [], true, null, null, null,])",
              "trailing comma", 1, 63, N),
        fails("array element of the wrong type", R"([1, 2])", "invalid type: integer `2`, expected a string", 1, 5),
        reads("whitespace of every kind", " \t\r\n{ \"interval\" :\r\n 7 } \n\t\r ", [](AppConfig& c) { c.interval = 7; }),

        // Keys.
        reads("key differing in case is skipped", R"({"Interval": 5})"),
        reads("key with spaces is skipped", R"({" interval": 5})"),
        reads("key written with escapes matches", R"({"int\u0065rval": 5})", [](AppConfig& c) { c.interval = 5; }),
        fails_but_value_reads("known key twice", R"({"random": true, "random": false})", "duplicate field `random`", 1, 25,
                              [](AppConfig& c) { c.random = false; }),
        fails_but_value_reads("null counts as given", R"({"startDt": null, "startDt": "08:00"})",
                              "duplicate field `startDt`", 1, 27, [](AppConfig& c) { c.startDt = "08:00"; }),
        fails("duplicate key right before the brace", R"({"random":true,"random"})", "duplicate field `random`", 1, 24, N),
        reads("extra key twice", R"({"x": 1, "x": [2], "interval": 9})", [](AppConfig& c) { c.interval = 9; }),
        reads("extra key with any value",
              R"({"a": null, "b": true, "c": -1.5e-3, "d": "s\n", "e": {"f": [1, {"g": {}}]}, "h": []})"),
        reads("extra key holding a lone surrogate", R"({"x": "\ud800"})", {}, N),
        reads("extra key nested a thousand levels", "{\"x\": " + deep1000 + ", \"interval\": 5}",
              [](AppConfig& c) { c.interval = 5; }, N),
        fails("extra key with a bad separator", R"({"x": [1 2]})", "expected `,` or `]`", 1, 10, N),
        fails("extra key with a bad object", R"({"x": {"a" 1}})", "expected `:`", 1, 12, N),
        fails("extra key with a number key", R"({"x": {1: 1}})", "key must be a string", 1, 8, N),
        fails("extra key cut short", R"({"x": [[)", "EOF while parsing a list", 1, 8, N),
        fails("extra key with a trailing comma", R"({"x": [1,]})", "trailing comma", 1, 10, N),
        fails("extra key with a trailing comma in an object", R"({"x": {"a": 1,}})", "trailing comma", 1, 15, N),
        fails("extra key with a trailing comma deep down", R"({"x": [{"a": [[1, 2] , ]}]})", "trailing comma", 1, 24, N),
        fails("extra key with a trailing comma before a newline", "{\"x\": [1,\n  ]}", "trailing comma", 2, 3, N),
        fails("extra key with a comma before the wrong bracket", R"({"x": [1,}})", "expected value", 1, 10, N),
        fails("extra key with a comma before the wrong brace", R"({"x": {"a": 1,]})", "key must be a string", 1, 15, N),
        fails("extra key with a lone comma", R"({"x": [,]})", "expected value", 1, 8, N),
        fails("extra key with a minus alone", R"({"x": -})", "invalid number", 1, 8, N),

        // Null rules.
        fails("null interval", R"({"interval": null})", "invalid type: null, expected u64", 1, 17),
        fails("null random", R"({"random": null})", "invalid type: null, expected a boolean", 1, 15),
        fails("null file targets", R"({"fileTargets": null})", "invalid type: null, expected a sequence", 1, 20),
        reads("null optional fields are absent",
              R"({"startDt": null, "endDt": null, "weekly": null, "monthly": null, "defaultWallpaperPath": null,)"
              R"( "windowWidth": null, "windowHeight": null, "windowMinimized": null})"),
        fails("null inside weekly", R"({"weekly": [null]})", "invalid type: null, expected a string", 1, 16),
        fails("null inside monthly", R"({"monthly": [1, null]})", "invalid type: null, expected u32", 1, 20),
        fails("null inside file targets", R"({"fileTargets": [null]})", "invalid type: null, expected path string", 1, 21),

        // The integer rule.
        fails("fraction", R"({"interval": 60.0})", "invalid type: floating point `60.0`, expected u64", 1, 17),
        fails("exponent", R"({"interval": 6e1})", "invalid type: floating point `60.0`, expected u64", 1, 16),
        fails("negative zero", R"({"interval": -0})", "invalid type: floating point `-0.0`, expected u64", 1, 15),
        fails("number as a string", R"({"interval": "60"})", "invalid type: string \"60\", expected u64", 1, 17),
        fails("negative", R"({"interval": -1})", "invalid value: integer `-1`, expected u64", 1, 15),
        reads("u64 maximum", R"({"interval": 18446744073709551615})",
              [](AppConfig& c) { c.interval = 18446744073709551615ull; }),
        fails("above u64", R"({"interval": 18446744073709551616})",
              "invalid type: floating point `18446744073709552000.0`, expected u64", 1, 33),
        fails("i64 minimum", R"({"interval": -9223372036854775808})",
              "invalid value: integer `-9223372036854775808`, expected u64", 1, 33),
        fails("below i64", R"({"interval": -9223372036854775809})",
              "invalid type: floating point `-9223372036854776000.0`, expected u64", 1, 33),
        reads("u32 maximum", R"({"windowWidth": 4294967295})", [](AppConfig& c) { c.windowWidth = 4294967295u; }),
        fails("above u32", R"({"windowWidth": 4294967296})", "invalid value: integer `4294967296`, expected u32", 1, 26),
        fails("day of month above u32", R"({"monthly": [4294967296]})",
              "invalid value: integer `4294967296`, expected u32", 1, 23),
        fails("underflow reads as zero", R"({"interval": 1e-400})", "invalid type: floating point `0.0`, expected u64", 1, 19),
        fails("tiny fraction", R"({"interval": 0.000001})", "invalid type: floating point `0.000001`, expected u64", 1, 21),
        fails("leading zero", R"({"interval": 01})", "invalid number", 1, 15, N),
        fails("minus without digits", R"({"interval": -})", "invalid number", 1, 15, N),
        fails("point without digits", R"({"interval": 1.})", "invalid number", 1, 16, N),
        fails("exponent without digits", R"({"interval": 1e})", "invalid number", 1, 16, N),
        fails("beyond the floating-point range", R"({"interval": 1e400})", "number out of range", 1, 18, N),
        reads("monthly read as written", R"({"monthly": [0, 45]})",
              [](AppConfig& c) { c.monthly = std::vector<std::uint32_t>{0, 45}; }),

        // Value kinds.
        reads("empty weekly is present", R"({"weekly": []})", [](AppConfig& c) { c.weekly = std::vector<std::string>{}; }),
        reads("empty monthly is present", R"({"monthly": []})",
              [](AppConfig& c) { c.monthly = std::vector<std::uint32_t>{}; }),
        fails("weekly as text", R"({"weekly": "mon"})", "invalid type: string \"mon\", expected a sequence", 1, 16),
        fails("file targets as a map", R"({"fileTargets": {}})", "invalid type: map, expected a sequence", 1, 16),
        fails("interval as a list", R"({"interval": [1]})", "invalid type: sequence, expected u64", 1, 13),
        fails("boolean as text", R"({"windowMinimized": "yes"})", "invalid type: string \"yes\", expected a boolean", 1, 25),
        fails("path as a number", R"({"defaultWallpaperPath": 5})", "invalid type: integer `5`, expected path string", 1, 26),
        fails("time as a boolean", R"({"endDt": false})", "invalid type: boolean `false`, expected a string", 1, 15),
        reads("texts kept as written", R"({"startDt": "", "endDt": "no time", "weekly": ["Mon", "mon", "mon"]})",
              [](AppConfig& c) {
                  // An empty text counts as a given value, unlike null, and neither the time
                  // format nor the day names are checked on reading: case and repeats in weekly
                  // survive.
                  c.startDt = "";
                  c.endDt = "no time";
                  c.weekly = std::vector<std::string>{"Mon", "mon", "mon"};
              }),

        // The record itself.
        fails("null record", "null", "invalid type: null, expected struct AppConfig", 1, 4),
        fails("number record", "5", "invalid type: integer `5`, expected struct AppConfig", 1, 1),
        fails("string record", R"("x")", "invalid type: string \"x\", expected struct AppConfig", 1, 3),
        fails("boolean record", "true", "invalid type: boolean `true`, expected struct AppConfig", 1, 4),

        // Text around the record.
        fails("empty text", "", "EOF while parsing a value", 1, 0, N),
        fails("only whitespace", "  \n ", "EOF while parsing a value", 2, 1, N),
        fails("byte-order mark", "\xEF\xBB\xBF{}", "expected value", 1, 1, N),
        fails("trailing characters", "{} x", "trailing characters", 1, 4, N),
        fails("second value", "{}{}", "trailing characters", 1, 3, N),
        reads("trailing whitespace", "{} \t\r\n"),
        fails("trailing comma in the object", R"({"interval": 5,})", "trailing comma", 1, 16, N),
        fails("comment", "{} // no", "trailing characters", 1, 4, N),

        // Syntax inside the record.
        fails("misspelt true", R"({"random": tru})", "expected ident", 1, 15, N),
        fails("misspelt null in an optional", R"({"startDt": nul})", "expected ident", 1, 16, N),
        fails("misspelt true where a number goes", R"({"interval": tru})", "expected ident", 1, 17, N),
        fails("missing colon", R"({"interval" 5})", "expected `:`", 1, 13, N),
        fails("key not a string", R"({5: 1})", "key must be a string", 1, 2, N),
        fails("missing comma between members", R"({"interval": 5 "random": true})", "expected `,` or `}`", 1, 16, N),
        fails("missing comma in a list", R"({"weekly": ["mon" "tue"]})", "expected `,` or `]`", 1, 19, N),
        fails("trailing comma in a list", R"({"weekly": ["mon",]})", "trailing comma", 1, 19, N),
        fails("object cut short", R"({"interval": 5)", "EOF while parsing an object", 1, 14, N),
        fails("list cut short", R"({"weekly": ["mon")", "EOF while parsing a list", 1, 17, N),
        fails("value missing at the end", R"({"interval":)", "EOF while parsing a value", 1, 12, N),
        fails("unknown word", R"({"interval": x})", "expected value", 1, 14, N),
        fails("position on a later line", "{\n  \"interval\": x\n}", "expected value", 2, 15, N),
        fails("end of text after a line feed", "{\n", "EOF while parsing an object", 2, 0, N),

        // Strings.
        reads("escapes resolved", R"({"startDt": "a\"b\\c\/d\b\f\n\r\t\u0041\u00e9"})",
              [](AppConfig& c) { c.startDt = "a\"b\\c/d\b\f\n\r\tA\xC3\xA9"; }),
        reads("surrogate pair joined", R"({"startDt": "\ud83d\ude00"})",
              [](AppConfig& c) { c.startDt = "\xF0\x9F\x98\x80"; }),
        reads("raw non-ASCII text", "{\"startDt\": \"\xE6\x97\xA5\"}", [](AppConfig& c) { c.startDt = "\xE6\x97\xA5"; }),
        fails("leading surrogate before the quote", R"({"startDt": "\ud83d"})", "unexpected end of hex escape", 1, 20, N),
        fails("leading surrogate before another escape", R"({"startDt": "\ud83d\n"})", "unexpected end of hex escape", 1,
              21, N),
        fails("leading surrogate before a non-surrogate", R"({"startDt": "\ud83d\u0041"})",
              "lone leading surrogate in hex escape", 1, 25, N),
        fails("trailing surrogate alone", R"({"startDt": "\ude00"})", "lone leading surrogate in hex escape", 1, 19, N),
        fails("unknown escape", R"({"startDt": "\x"})", "invalid escape", 1, 15, N),
        fails("bad hex digit", R"({"startDt": "\u00g0"})", "invalid escape", 1, 18, N),
        fails("hex escape cut short", R"({"startDt": "\u00)", "EOF while parsing a string", 1, 17, N),
        fails("raw tab in a string", "{\"startDt\": \"a\tb\"}",
              "control character (\\u0000-\\u001F) found while parsing a string", 1, 15, N),
        fails("raw line feed in a key", "{\"a\nb\": 1}", "control character (\\u0000-\\u001F) found while parsing a string",
              2, 0, N),
        fails("unterminated string", R"({"startDt": "abc)", "EOF while parsing a string", 1, 16, N),
        reads("control character written as an escape", R"({"startDt": "\u0001"})",
              [](AppConfig& c) { c.startDt = "\x01"; }),
    };
}

TEST(AppConfigReadTest, TextForm) {
    for (const auto& row : read_cases()) {
        // The rows share one loop, so the trace is what names the failing row. An ASSERT that
        // fails returns from the whole test, which leaves the later rows unchecked in that run.
        SCOPED_TRACE(row.name);
        const auto got = parse_app_config(row.text);
        if (row.error.empty()) {
            ASSERT_TRUE(got.has_value()) << got.error().to_string();
            // Comparing whole records also catches a field that changed without being named in the
            // row: {"Interval": 5} must leave interval at its default.
            EXPECT_EQ(*got, with(row.record));
        } else {
            ASSERT_FALSE(got.has_value());
            const std::string want =
                row.error + " at line " + std::to_string(row.line) + " column " + std::to_string(row.column);
            EXPECT_EQ(got.error().to_string(), want);
        }
    }
}

TEST(AppConfigReadTest, ValueFormAgreesWithTextForm) {
    for (const auto& row : read_cases()) {
        SCOPED_TRACE(row.name);
        // The parse comes before the skip, so not_json texts go through the parser as well; their
        // outcome is dropped, but the parser has to come back from them.
        const auto value = json::parse(row.text);
        if (row.value_form == ValueForm::not_json) continue;
        ASSERT_TRUE(value.has_value()) << value.error().to_string();
        const auto got = app_config_from_json_value(*value);
        // For a row with its own value outcome, value_error decides; for the others, error does.
        // The row "known key twice" has a text error but an empty value_error, so a record is
        // wanted here, with random false from the second key.
        const bool want_record = row.value_form == ValueForm::different ? row.value_error.empty() : row.error.empty();
        if (want_record) {
            ASSERT_TRUE(got.has_value()) << got.error().to_string();
            EXPECT_EQ(*got, with(row.value_form == ValueForm::different ? row.value_record : row.record));
        } else {
            ASSERT_FALSE(got.has_value());
            // A JSON value no longer knows where in the text it came from, so an error from it
            // must not claim a position, and its printed form is the bare message.
            EXPECT_FALSE(got.error().position.has_value());
            EXPECT_EQ(got.error().to_string(), row.value_form == ValueForm::different ? row.value_error : row.error);
        }
    }
}

TEST(AppConfigReadTest, ExtraKeyNestedDeepIsSkippedWithoutRecursion) {
    // Deep enough to overflow the call stack of a recursive reader.
    const std::size_t depth = 100000;
    // The known key after the nested value is the check that skipping ended at the right bracket:
    // if the reader lost count by one, the text would fail or random would keep its default, true.
    std::string text = "{\"x\": " + std::string(depth, '[') + std::string(depth, ']') + ", \"random\": false}";
    const auto got = parse_app_config(text);
    ASSERT_TRUE(got.has_value()) << got.error().to_string();
    EXPECT_FALSE(got->random);

    std::string objects = "{\"x\": ";
    // Objects need their own run, since each level brings a key and a colon besides the bracket.
    // With depth 2 the text would be {"x": {"k": {"k": 1}}}.
    for (std::size_t k = 0; k < depth; ++k) objects += "{\"k\": ";
    objects += "1";
    objects += std::string(depth, '}');
    objects += "}";
    EXPECT_TRUE(parse_app_config(objects).has_value());

    // Unclosed, it still fails cleanly.
    const auto cut = parse_app_config("{\"x\": " + std::string(depth, '['));
    ASSERT_FALSE(cut.has_value());
    EXPECT_EQ(cut.error().message, "EOF while parsing a list");
}

TEST(AppConfigReadTest, DeserializeLeavesTheReaderJustAfterTheRecord) {
    // Two leading spaces and the fifteen characters of {"interval": 3} put the reader at offset
    // 17, on the space before the comma. The caller can go on from there: the text after the
    // record is neither consumed nor reported as trailing characters.
    json::Reader reader(R"(  {"interval": 3} , rest)");
    const auto got = deserialize_app_config(reader);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->interval, 3u);
    EXPECT_EQ(reader.offset(), 17u);
}

// ------------------------------------------------------------ writing --


TEST(AppConfigWriteTest, DefaultRecordIsTheExpected238Bytes) {
    const auto text = config_to_pretty_json(default_app_config());
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, testing_support::kDefaultText);
    // The comparison with the expected text covers every byte; the size is checked as well so that
    // a change to the shared text itself is noticed.
    EXPECT_EQ(text->size(), 238u);
}

TEST(AppConfigWriteTest, ListsOneElementALine) {
    // A list with elements gets one line for each, indented by four spaces, and the closing
    // bracket returns to the two spaces of its key. The path shows the escape: its one backslash
    // is written as two.
    const auto text = config_to_pretty_json(kFull);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text,
              "{\n"
              "  \"interval\": 30,\n"
              "  \"startDt\": \"08:00\",\n"
              "  \"endDt\": \"17:30\",\n"
              "  \"weekly\": [\n"
              "    \"mon\",\n"
              "    \"fri\"\n"
              "  ],\n"
              "  \"monthly\": [\n"
              "    1,\n"
              "    15\n"
              "  ],\n"
              "  \"defaultWallpaperPath\": \"C:\\\\w.png\",\n"
              "  \"fileTargets\": [\n"
              "    \"a.png\",\n"
              "    \"b.jpg\"\n"
              "  ],\n"
              "  \"random\": false,\n"
              "  \"windowWidth\": 800,\n"
              "  \"windowHeight\": 600,\n"
              "  \"windowMinimized\": true\n"
              "}");
}

TEST(AppConfigWriteTest, EmptyListsAreWrittenAsBrackets) {
    AppConfig c = default_app_config();
    // An empty list is present, which differs from an absent one: it is written as [] on the key's
    // own line where an absent one is written as null, and reading must bring back a present,
    // empty list.
    c.weekly = std::vector<std::string>{};
    c.monthly = std::vector<std::uint32_t>{};
    const auto text = config_to_pretty_json(c);
    ASSERT_TRUE(text.has_value());
    EXPECT_NE(text->find("\"weekly\": [],\n"), std::string::npos);
    EXPECT_NE(text->find("\"monthly\": [],\n"), std::string::npos);
    EXPECT_EQ(parse_app_config(*text).value(), c);
}

TEST(AppConfigWriteTest, StringEscapes) {
    struct Row {
        const char* name;
        std::string text;
        std::string written;
    };
    const Row rows[] = {
        {"U+0001", "\x01", R"("\u0001")"},
        {"U+001F", "\x1F", R"("\u001f")"},
        {"tab", "\t", R"("\t")"},
        {"short escapes", "\b\f\n\r", R"("\b\f\n\r")"},
        {"quote and backslash", "\"\\", R"("\"\\")"},
        {"solidus unchanged", "a/b", R"("a/b")"},
        {"DEL unchanged", "\x7F", "\"\x7F\""},
        {"non-ASCII unchanged", "\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80", "\"\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80\""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        AppConfig c = default_app_config();
        c.startDt = row.text;
        const auto text = config_to_pretty_json(c);
        ASSERT_TRUE(text.has_value());
        // Searching for the indent, the key, the value and the comma with its line feed pins the
        // whole line, so extra characters around the value cannot slip through.
        EXPECT_NE(text->find("  \"startDt\": " + row.written + ",\n"), std::string::npos) << *text;
        EXPECT_EQ(parse_app_config(*text).value(), c);
    }
}

TEST(AppConfigWriteTest, PathThatIsNotTextFailsEveryWriter) {
#ifdef _WIN32
    // A leading surrogate followed by a dot has no partner, so this UTF-16 name has no UTF-8 form.
    const std::filesystem::path bad(std::wstring(L"C:\\a") + wchar_t(0xD800) + L".png");
#else
    // The byte FF occurs nowhere in valid UTF-8, while a POSIX file name may hold it.
    const std::filesystem::path bad("/pics/\xFF.png");
#endif
    // The two edits cover the two path fields. In the first, a good path stands before the bad
    // one, so the writer meets the failure in the middle of a list; both capture bad by reference
    // and must not outlive it.
    const Edit edits[] = {
        [&](AppConfig& c) { c.fileTargets = {"ok.png", bad}; },
        [&](AppConfig& c) { c.defaultWallpaperPath = bad; },
    };
    for (const auto& edit : edits) {
        const AppConfig c = with(edit);
        const auto text = config_to_pretty_json(c);
        ASSERT_FALSE(text.has_value());
        EXPECT_EQ(text.error(), "path contains invalid UTF-8 characters");
        const auto value = app_config_to_value(c);
        ASSERT_FALSE(value.has_value());
        EXPECT_EQ(value.error(), "path contains invalid UTF-8 characters");
    }
}

TEST(AppConfigWriteTest, AnswerValueKeepsDeclarationOrder) {
    const auto value = app_config_to_value(default_app_config());
    ASSERT_TRUE(value.has_value());
    // Absent fields are written as null and not left out, so the reader of the answer finds all
    // eleven keys.
    EXPECT_EQ(json::to_string(*value),
              R"({"interval":60,"startDt":null,"endDt":null,"weekly":null,"monthly":null,)"
              R"("defaultWallpaperPath":null,"fileTargets":[],"random":true,"windowWidth":null,)"
              R"("windowHeight":null,"windowMinimized":null})");
    const auto full_value = app_config_to_value(kFull);
    ASSERT_TRUE(full_value.has_value());
    EXPECT_EQ(json::to_string(*full_value),
              R"({"interval":30,"startDt":"08:00","endDt":"17:30","weekly":["mon","fri"],"monthly":[1,15],)"
              R"("defaultWallpaperPath":"C:\\w.png","fileTargets":["a.png","b.jpg"],"random":false,)"
              R"("windowWidth":800,"windowHeight":600,"windowMinimized":true})");
}

TEST(AppConfigWriteTest, PrettyWriterIntoCallersTextMatchesConfigToPrettyJson) {
    std::string text;
    // The writer puts its output into text, which must stay alive as long as the writer; two
    // spaces is the indent config_to_pretty_json uses too.
    auto writer = json::Writer::pretty(text, "  ");
    ASSERT_TRUE(write_app_config_pretty(kFull, writer).has_value());
    EXPECT_EQ(text, config_to_pretty_json(kFull).value());
}

// ------------------------------------------------------ round trip --

// Random text: ASCII (controls, quotes and backslashes included), two- to
// four-byte characters.
std::string random_text(std::mt19937_64& rng) {
    // Up to twelve characters, so the empty text comes up too; kind picks one of six groups with
    // equal chance, independently for each character.
    std::uniform_int_distribution<int> len(0, 12), kind(0, 5);
    std::string s;
    const int n = len(rng);
    for (int k = 0; k < n; ++k) {
        switch (kind(rng)) {
            case 0: append_utf8(s, std::uniform_int_distribution<char32_t>(0, 0x1F)(rng)); break;
            // Picks one of the three characters quote, backslash and solidus; the upper bound 2
            // keeps the index off the terminating zero of the literal.
            case 1: s += "\"\\/"[std::uniform_int_distribution<int>(0, 2)(rng)]; break;
            case 2: append_utf8(s, std::uniform_int_distribution<char32_t>(0x20, 0x7F)(rng)); break;
            case 3: append_utf8(s, std::uniform_int_distribution<char32_t>(0x80, 0x7FF)(rng)); break;
            case 4: {
                char32_t cp = std::uniform_int_distribution<char32_t>(0x800, 0xFFFD)(rng);
                // The range 0x800 to 0xFFFD runs across the surrogates D800 to DFFF, which are not
                // allowed in UTF-8; one ordinary three-byte character takes their place, so the
                // text stays valid.
                if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0x3042;
                append_utf8(s, cp);
                break;
            }
            default: append_utf8(s, std::uniform_int_distribution<char32_t>(0x10000, 0x10FFFF)(rng)); break;
        }
    }
    return s;
}

AppConfig random_config(std::mt19937_64& rng) {
    auto coin = [&] { return std::uniform_int_distribution<int>(0, 1)(rng) == 1; };
    auto count = [&] { return std::uniform_int_distribution<int>(0, 4)(rng); };
    auto u64 = [&] {
        // The values around which integer reading is likely to break: zero, one, the default 60,
        // the largest u32, the first number beyond it, and the largest u64.
        static const std::uint64_t edges[] = {0, 1, 60, 4294967295u, 4294967296u, 18446744073709551615ull};
        return coin() ? edges[std::uniform_int_distribution<int>(0, 5)(rng)] : rng();
    };
    // Half the draws are the low 32 bits of a random number and half lie between 0 and 40, so
    // monthly also gets days no month has, such as 0 and 35; the reader keeps them as written.
    auto u32 = [&] { return static_cast<std::uint32_t>(coin() ? rng() : std::uniform_int_distribution<int>(0, 40)(rng)); };
    // A field added to AppConfig needs its own line below, since a field left at its initial value
    // gets only that one value through the round trip.
    AppConfig c;
    c.interval = u64();
    if (coin()) c.startDt = random_text(rng);
    if (coin()) c.endDt = random_text(rng);
    if (coin()) {
        // The list is made present before the count is drawn, so a count of 0 gives an empty list
        // and not an absent one, and both states come up.
        c.weekly.emplace();
        for (int k = count(); k > 0; --k) c.weekly->push_back(random_text(rng));
    }
    if (coin()) {
        c.monthly.emplace();
        for (int k = count(); k > 0; --k) c.monthly->push_back(u32());
    }
    if (coin()) c.defaultWallpaperPath = std::filesystem::path(random_text(rng));
    for (int k = count(); k > 0; --k) c.fileTargets.emplace_back(random_text(rng));
    c.random = coin();
    if (coin()) c.windowWidth = u32();
    if (coin()) c.windowHeight = u32();
    // One toss for presence and a second for the value: absent in about half the records, true and
    // false in about a quarter each.
    if (coin()) c.windowMinimized = coin();
    return c;
}

TEST(AppConfigRoundTripTest, AnyValidRecordReadsBackEqual) {
    // The seed is fixed, so a failing record number names the same record on the next run of the
    // same build.
    std::mt19937_64 rng(20261221);
    for (int k = 0; k < 2000; ++k) {
        const AppConfig c = random_config(rng);
        SCOPED_TRACE("record " + std::to_string(k));
        const auto text = config_to_pretty_json(c);
        ASSERT_TRUE(text.has_value());
        const auto back = parse_app_config(*text);
        ASSERT_TRUE(back.has_value()) << back.error().to_string() << "\n" << *text;
        ASSERT_EQ(*back, c) << *text;

        const auto value = app_config_to_value(c);
        ASSERT_TRUE(value.has_value());
        // Goes through printed text, not straight from value to record, so the compact printer and
        // the parser are part of the loop as well.
        const auto reparsed = json::parse(json::to_string(*value));
        ASSERT_TRUE(reparsed.has_value());
        const auto from_value = app_config_from_json_value(*reparsed);
        ASSERT_TRUE(from_value.has_value()) << from_value.error().to_string();
        ASSERT_EQ(*from_value, c);
    }
}

}  // namespace
}  // namespace kelvane
