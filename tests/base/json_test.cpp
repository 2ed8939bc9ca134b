/*
 * Pins down what the JSON reader and writer and the UTF-8 helpers accept, refuse and produce,
 * including the wording and position of error messages. Most tests are tables: a loop runs each
 * row's input through the code under test and compares the result with the answer written beside
 * it. Text goes in through parse, which gives a value or an error, or through a Reader, which
 * moves along the text and tells its offset. Values come back out through the compact and the
 * indented writer, so some tests go from text to value and back. The tests share no state and need
 * no order among themselves.
 */
#include "base/json.hpp"
#include "base/utf8.hpp"

#include <gtest/gtest.h>

namespace kelvane::json {
namespace {

// The keys are deliberately out of alphabetical order: an object that sorted them would write a
// before z. The nested object is held to the same rule, with y before b.
TEST(JsonParseTest, ObjectsKeepInsertionOrder) {
    const auto v = parse(R"({"z": 1, "a": 2, "m": {"y": [], "b": null}})");
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(to_string(*v), R"({"z":1,"a":2,"m":{"y":[],"b":null}})");
}

// The second a changes the value from 1 to 3 but keeps the place of the first, so a still comes
// before b and is written once.
TEST(JsonParseTest, RepeatedKeyReplacesTheValueInPlace) {
    const auto v = parse(R"({"a": 1, "b": 2, "a": 3})");
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(to_string(*v), R"({"a":3,"b":2})");
}

TEST(JsonParseTest, NumbersAreClassifiedByTheIntegerRule) {
    struct Row {
        const char* text;
        Number want;
    };
    // A literal with no fraction or exponent is an integer while it fits 64 bits: unsigned up to
    // 2^64 - 1, negative down to -2^63. One step past either end gives a double, not an error. A
    // fraction or exponent makes a double even of a whole value, as in 60.0 and 6e1, and -0 is a
    // double because an integer cannot hold its sign. A magnitude too small for a double becomes
    // zero, and a zero mantissa stays zero however large the exponent.
    const Row rows[] = {
        {"0", Number::from_unsigned(0)},
        {"18446744073709551615", Number::from_unsigned(18446744073709551615ull)},
        {"18446744073709551616", Number::from_double(18446744073709551616.0)},
        {"-1", Number::from_negative(-1)},
        {"-9223372036854775808", Number::from_negative(INT64_MIN)},
        {"-9223372036854775809", Number::from_double(-9223372036854775809.0)},
        {"-0", Number::from_double(-0.0)},
        {"60.0", Number::from_double(60.0)},
        {"6e1", Number::from_double(60.0)},
        {"6E+1", Number::from_double(60.0)},
        {"25e-1", Number::from_double(2.5)},
        {"1e-400", Number::from_double(0.0)},
        {"-1e-400", Number::from_double(-0.0)},
        {"0e99999999999", Number::from_double(0.0)},
        {"1e-99999999999", Number::from_double(0.0)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        const auto v = parse(row.text);
        // ASSERT leaves the whole test, so the rows after a failing one do not run. It is needed
        // because the lines below dereference v and then the pointer from as_number, which must
        // not be null.
        ASSERT_TRUE(v.has_value()) << v.error().to_string();
        ASSERT_NE(v->as_number(), nullptr);
        EXPECT_EQ(*v->as_number(), row.want);
    }
}

TEST(JsonParseTest, SyntaxErrorsCarryMessageAndPosition) {
    struct Row {
        const char* text;
        const char* error;
    };
    // Columns count from 1 and include the offending character: in "[1,]" the bracket is the
    // fourth. When the text runs out, the column is that of the last character, hence 0 for empty
    // text. Text cut short and text gone wrong are told apart: "nul" is an end of input, "nulL"
    // fails at its fourth character. 1e99999999999 is refused at column 12, its tenth exponent
    // digit.
    const Row rows[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"[1, 2", "EOF while parsing a list at line 1 column 5"},
        {"[1,", "EOF while parsing a value at line 1 column 3"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\":1 \"b\"}", "expected `,` or `}` at line 1 column 8"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{1:1}", "key must be a string at line 1 column 2"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"nulL", "expected ident at line 1 column 4"},
        {"1e400", "number out of range at line 1 column 5"},
        {"-1e400", "number out of range at line 1 column 6"},
        {"1e99999999999", "number out of range at line 1 column 12"},
        {"00", "invalid number at line 1 column 2"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.e5", "invalid number at line 1 column 3"},
        {"1e", "EOF while parsing a value at line 1 column 2"},
        {"1e+", "EOF while parsing a value at line 1 column 3"},
        {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
        {"\"\\", "EOF while parsing a string at line 1 column 2"},
        {"\"\\ud800", "EOF while parsing a string at line 1 column 7"},
        {"\"\\ud800\\", "EOF while parsing a string at line 1 column 8"},
        {"[] x", "trailing characters at line 1 column 4"},
        {"\n\n  x", "expected value at line 3 column 3"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        const auto v = parse(row.text);
        ASSERT_FALSE(v.has_value());
        EXPECT_EQ(v.error().to_string(), row.error);
    }
}

// A comma right before the close of its array or object, at any depth, is
// a trailing comma, positioned at that close; the full parser and the skip
// of a value agree on it and on the commas that are not trailing.
TEST(JsonParseTest, TrailingCommasAtAnyDepthAlikeWhenParsedOrSkipped) {
    struct Row {
        const char* text;
        const char* error;
    };
    const Row rows[] = {
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"[[1,]]", "trailing comma at line 1 column 5"},
        {"[{\"a\":1,}]", "trailing comma at line 1 column 9"},
        {"{\"a\":[1,2,]}", "trailing comma at line 1 column 11"},
        {"{\"a\":{\"b\":1,}}", "trailing comma at line 1 column 13"},
        {"[1 , \t]", "trailing comma at line 1 column 7"},
        {"[1,\n ]", "trailing comma at line 2 column 2"},
        {"[[],]", "trailing comma at line 1 column 5"},
        {"[{},]", "trailing comma at line 1 column 5"},
        // Not trailing: the other kind of close, or no value before it.
        {"[1,}", "expected value at line 1 column 4"},
        {"{\"a\":1,]", "key must be a string at line 1 column 8"},
        {"[,]", "expected value at line 1 column 2"},
        {"{,}", "key must be a string at line 1 column 2"},
        {"[1,,]", "expected value at line 1 column 4"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        const auto parsed = parse(row.text);
        ASSERT_FALSE(parsed.has_value());
        EXPECT_EQ(parsed.error().to_string(), row.error);
        // The skip gets a Reader of its own, starting at the first byte, and must give the same
        // message and position as the parser did for this row.
        Reader reader(row.text);
        const auto skipped = reader.ignore_value();
        ASSERT_FALSE(skipped.has_value());
        EXPECT_EQ(skipped.error().to_string(), row.error);
    }
}

// 127 nested arrays parse, and the 128th opening bracket is refused. The error at column 128,
// rather than an end of input at column 100000, shows that parsing stops at the limit instead of
// going on to the end.
TEST(JsonParseTest, NestingIsLimitedWithoutCrashing) {
    EXPECT_TRUE(parse(std::string(127, '[') + std::string(127, ']')).has_value());
    const auto deep = parse(std::string(100000, '['));
    ASSERT_FALSE(deep.has_value());
    EXPECT_EQ(deep.error().to_string(), "recursion limit exceeded at line 1 column 128");
}

// Skipping has no such depth limit. The offset must be 400000, 200000 opening plus 200000 closing
// brackets, so the skip ends right after the value and leaves " tail" unread.
TEST(JsonParseTest, IgnoreValueSkipsAnyDepth) {
    const std::string deep = std::string(200000, '[') + std::string(200000, ']') + " tail";
    Reader reader(deep);
    ASSERT_TRUE(reader.ignore_value().has_value());
    EXPECT_EQ(reader.offset(), 400000u);
}

TEST(JsonWriteTest, CompactAndPretty) {
    const auto v = parse(R"({"a": [1, -2, 1.5, true, null, "x"], "b": {}, "c": [], "d": {"e": [{}]}})").value();
    EXPECT_EQ(to_string(v), R"({"a":[1,-2,1.5,true,null,"x"],"b":{},"c":[],"d":{"e":[{}]}})");
    // The indented form takes two spaces a level and ends without a line feed. Empty arrays and
    // objects stay on one line, also when nested, as the innermost {} shows.
    EXPECT_EQ(to_pretty_string(v),
              "{\n"
              "  \"a\": [\n"
              "    1,\n"
              "    -2,\n"
              "    1.5,\n"
              "    true,\n"
              "    null,\n"
              "    \"x\"\n"
              "  ],\n"
              "  \"b\": {},\n"
              "  \"c\": [],\n"
              "  \"d\": {\n"
              "    \"e\": [\n"
              "      {}\n"
              "    ]\n"
              "  }\n"
              "}");
}

// Compares values rather than text, so the writers may spell a string or number differently as
// long as it reads back the same. The first text holds the cases most easily lost: escaped control
// characters, both 64-bit integer limits, a negative zero, and 0.1, which needs enough digits to
// give the same double again.
TEST(JsonWriteTest, WrittenTextParsesBackEqual) {
    const char* texts[] = {
        R"({"s":"\u0000\u001f\"\\/\b\f\n\r\t","u":"日本 😀","n":[0,18446744073709551615,-9223372036854775808,0.1,-0.0,1e300]})",
        R"([[],{},[[{"a":[]}]]])",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        const auto v = parse(text).value();
        EXPECT_EQ(parse(to_string(v)).value(), v);
        EXPECT_EQ(parse(to_pretty_string(v)).value(), v);
    }
}

// The writer and the reader skip plain bytes eight at a time: a byte that
// needs an escape, or one that looks close to it, must be seen wherever it
// falls in a long string, and the bytes beside it must pass unchanged.
TEST(JsonStringTest, EveryByteIsTreatedAlikeAtEveryPlaceOfALongString) {
    struct Row {
        std::string byte;
        std::string escaped;  // as the writer puts it
    };
    // The zero byte is built with a count, since a string made from the literal "\0" would end
    // before it and be empty.
    const Row rows[] = {
        {"\"", "\\\""}, {"\\", "\\\\"}, {"\n", "\\n"}, {"\t", "\\t"}, {std::string(1, '\0'), "\\u0000"},
        {"\x01", "\\u0001"}, {"\x1f", "\\u001f"},
        // Neighbours of those, written as they are.
        {" ", " "}, {"!", "!"}, {"#", "#"}, {"[", "["}, {"]", "]"}, {"\x7f", "\x7f"}, {"/", "/"},
        {"\xC3\xA9", "\xC3\xA9"}, {"\xE5\xA3\x81", "\xE5\xA3\x81"}, {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    };
    for (const Row& row : rows) {
        for (std::size_t at = 0; at < 20; ++at) {
            SCOPED_TRACE(testing::Message() << "byte " << describe_string(row.byte) << " at " << at);
            // The filler always totals 19 bytes, so only the place of the tested byte changes.
            // Places 0 to 19 cover every position within a block of eight, in the first two blocks
            // and into a third.
            const std::string text = std::string(at, 'a') + row.byte + std::string(19 - at, 'b');
            std::string written;
            append_quoted(written, text);
            EXPECT_EQ(written, "\"" + std::string(at, 'a') + row.escaped + std::string(19 - at, 'b') + "\"");
            Reader reader(written);
            // parse_string starts after the opening quote, so that quote is consumed first. It
            // takes the closing quote itself, which is why the offset below must equal the full
            // length of the written text.
            reader.eat();
            auto back = reader.parse_string();
            ASSERT_TRUE(back.has_value()) << back.error().to_string();
            EXPECT_EQ(*back, text);
            EXPECT_EQ(reader.offset(), written.size());
        }
    }
}

// A raw control byte inside a string is refused at its own place.
TEST(JsonStringTest, ARawControlByteIsRefusedWhereverItIs) {
    for (const char control : {'\0', '\x01', '\n', '\x1f'}) {
        for (std::size_t at = 0; at < 20; ++at) {
            SCOPED_TRACE(testing::Message() << "byte " << int(control) << " at " << at);
            // The control byte is added as a char, so a zero byte is kept and does not end the
            // text. The opening quote is column 1 and the filler follows, which puts the byte at
            // column at + 2: after three letters, at column 5.
            const std::string text = "\"" + std::string(at, 'a') + control + "bbbbbbbbbbbb\"";
            const auto v = parse(text);
            ASSERT_FALSE(v.has_value());
            // A line feed starts line 2, where it is column 0.
            const std::string where =
                control == '\n' ? "line 2 column 0" : "line 1 column " + std::to_string(at + 2);
            EXPECT_EQ(v.error().to_string(), std::string(msg::control_character) + " at " + where);
        }
    }
}

TEST(JsonDescribeTest, WhatWasFound) {
    struct Row {
        const char* text;
        const char* found;
    };
    // Numbers are described by how they were classified, and doubles are written out without an
    // exponent: 1e20 gets all its digits and a ".0", 1e-7 its leading zeros. Strings are shown
    // quoted and escaped again, while arrays and objects are named by kind alone, without their
    // contents.
    const Row rows[] = {
        {"null", "null"},
        {"true", "boolean `true`"},
        {"false", "boolean `false`"},
        {"5", "integer `5`"},
        {"-5", "integer `-5`"},
        {"1.5", "floating point `1.5`"},
        {"1e20", "floating point `100000000000000000000.0`"},
        {"1e-7", "floating point `0.0000001`"},
        {"123.456", "floating point `123.456`"},
        {"\"a\\\"b\\n\"", "string \"a\\\"b\\n\""},
        {"[1]", "sequence"},
        {"{}", "map"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(describe_value(parse(row.text).value()), row.found);
    }
}

TEST(Utf8Test, ValidationAndLossyReplacement) {
    struct Row {
        const char* name;
        std::string in;
        bool valid;
        std::string lossy;
    };
    const std::string fffd = "\xEF\xBF\xBD";
    // A sequence that starts well but is cut short becomes one replacement character as a whole,
    // so E6 97 gives one and the z after it survives. Where the second byte cannot follow the
    // first, as in the overlong, surrogate and above-range rows, every byte gets its own: three
    // for ED A0 80, four for F4 90 80 80. The literal "a\x80" "b" is split because b is a hex
    // digit and would otherwise join the escape.
    const Row rows[] = {
        {"ascii", "abc", true, "abc"},
        {"all lengths", "\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80", true, "\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80"},
        {"lone continuation", "a\x80" "b", false, "a" + fffd + "b"},
        {"truncated three-byte", "a\xE6\x97", false, "a" + fffd},
        {"truncated then ascii", "\xE6\x97z", false, fffd + "z"},
        {"overlong", "\xC0\xAF", false, fffd + fffd},
        {"surrogate encoded", "\xED\xA0\x80", false, fffd + fffd + fffd},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false, fffd + fffd + fffd + fffd},
        {"invalid byte", "\xFF", false, fffd},
        {"latin-1 text", "caf\xE9!", false, "caf" + fffd + "!"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(is_valid_utf8(row.in), row.valid);
        EXPECT_EQ(replace_invalid_utf8(row.in), row.lossy);
    }
}

}  // namespace
}  // namespace kelvane::json
