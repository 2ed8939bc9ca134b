#pragma once

// The program's JSON module: a value type whose objects keep insertion order,
// a strict reader that reports errors with a line and column, and a compact
// and pretty writer. The settings file and the page's command arguments both
// go through it, so the two agree on every rule.

#include "base/expected.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kelvane::json {

// Reader messages, word for word as users and tests see them.
namespace msg {
inline constexpr std::string_view eof_value = "EOF while parsing a value";
inline constexpr std::string_view eof_list = "EOF while parsing a list";
inline constexpr std::string_view eof_object = "EOF while parsing an object";
inline constexpr std::string_view eof_string = "EOF while parsing a string";
inline constexpr std::string_view expected_value = "expected value";
inline constexpr std::string_view expected_ident = "expected ident";
inline constexpr std::string_view expected_colon = "expected `:`";
inline constexpr std::string_view key_must_be_string = "key must be a string";
inline constexpr std::string_view expected_list_comma = "expected `,` or `]`";
inline constexpr std::string_view expected_object_comma = "expected `,` or `}`";
inline constexpr std::string_view trailing_characters = "trailing characters";
inline constexpr std::string_view trailing_comma = "trailing comma";
inline constexpr std::string_view invalid_number = "invalid number";
inline constexpr std::string_view number_out_of_range = "number out of range";
inline constexpr std::string_view invalid_escape = "invalid escape";
inline constexpr std::string_view lone_leading_surrogate = "lone leading surrogate in hex escape";
inline constexpr std::string_view unexpected_end_of_hex_escape = "unexpected end of hex escape";
inline constexpr std::string_view control_character =
    "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr std::string_view invalid_unicode = "invalid unicode code point";
inline constexpr std::string_view recursion_limit = "recursion limit exceeded";
}  // namespace msg

struct Position {
    std::size_t line = 1;
    std::size_t column = 0;
    friend bool operator==(const Position&, const Position&) = default;
};

// A reading error. Errors from text carry a position; errors found in an
// already parsed value do not.
struct Error {
    std::string message;
    std::optional<Position> position;

    // "message at line L column C", or the bare message without a position.
    std::string to_string() const;
};

// "invalid type: <found>, expected <expected>"
Error invalid_type(std::string_view found, std::string_view expected);
// "invalid value: <found>, expected <expected>"
Error invalid_value(std::string_view found, std::string_view expected);

// A JSON number as the reader classifies it: an integer only when written
// without fraction or exponent and within [-2^63, 2^64 - 1]; -0 and every
// other number are floating point.
struct Number {
    enum class Kind { unsigned_integer, negative_integer, floating };
    Kind kind = Kind::unsigned_integer;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;

    static Number from_unsigned(std::uint64_t v) { return {Kind::unsigned_integer, v, 0, 0}; }
    static Number from_negative(std::int64_t v) { return {Kind::negative_integer, 0, v, 0}; }
    static Number from_double(double v) { return {Kind::floating, 0, 0, v}; }
    friend bool operator==(const Number& a, const Number& b);
};

// "integer `5`", "integer `-1`" or "floating point `60.0`".
std::string describe_number(const Number& n);
// A double as decimal digits without an exponent, with ".0" when integral.
std::string format_float_plain(double v);

class Value;

struct Member;
using Array = std::vector<Value>;

// An object keeps its members in insertion order; setting a key again
// replaces its value in place.
class Object {
public:
    // Defined after Member, which must be complete for them.
    Object();
    Object(const Object&);
    Object(Object&&) noexcept;
    Object& operator=(const Object&);
    Object& operator=(Object&&) noexcept;
    ~Object();

    const Value* find(std::string_view key) const;
    void set(std::string key, Value value);
    const std::vector<Member>& members() const { return members_; }
    std::size_t size() const;
    bool empty() const;
    friend bool operator==(const Object&, const Object&);

private:
    std::vector<Member> members_;
};

class Value {
public:
    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : data_(b) {}
    Value(Number n) : data_(n) {}
    Value(std::uint64_t u) : data_(Number::from_unsigned(u)) {}
    Value(std::uint32_t u) : data_(Number::from_unsigned(u)) {}
    Value(std::string s) : data_(std::move(s)) {}
    Value(const char* s) : data_(std::string(s)) {}
    Value(Array a) : data_(std::move(a)) {}
    Value(Object o) : data_(std::move(o)) {}

    bool is_null() const { return data_.index() == 0; }
    const bool* as_bool() const { return std::get_if<bool>(&data_); }
    const Number* as_number() const { return std::get_if<Number>(&data_); }
    const std::string* as_string() const { return std::get_if<std::string>(&data_); }
    const Array* as_array() const { return std::get_if<Array>(&data_); }
    const Object* as_object() const { return std::get_if<Object>(&data_); }
    Array* as_array() { return std::get_if<Array>(&data_); }
    Object* as_object() { return std::get_if<Object>(&data_); }

    friend bool operator==(const Value&, const Value&);

private:
    std::variant<std::nullptr_t, bool, Number, std::string, Array, Object> data_;
};

struct Member {
    std::string key;
    Value value;
    friend bool operator==(const Member&, const Member&) = default;
};

inline Object::Object() = default;
inline Object::Object(const Object&) = default;
inline Object::Object(Object&&) noexcept = default;
inline Object& Object::operator=(const Object&) = default;
inline Object& Object::operator=(Object&&) noexcept = default;
inline Object::~Object() = default;
inline std::size_t Object::size() const { return members_.size(); }
inline bool Object::empty() const { return members_.empty(); }

// How a value reads in a type error: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"x\"", "sequence" or "map".
std::string describe_value(const Value& v);
// The string part of that description: the text in double quotes with the
// writer's escapes.
std::string describe_string(std::string_view s);

// A strict reader over UTF-8 text (RFC 8259). It exposes the primitives a
// typed reader needs (peek, take, positions) next to whole-value parsing.
// Positions: lines count from 1; the column counts the bytes of that line,
// the first byte being column 1.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    std::optional<unsigned char> peek() const;
    void eat() { ++index_; }
    std::optional<unsigned char> next();
    // Skips space, tab, line feed and carriage return; gives the next byte.
    std::optional<unsigned char> skip_whitespace();

    // Position of the last byte taken, and of the byte about to be taken
    // (the last byte of the text at its end).
    Position position() const;
    Position peek_position() const;
    Error error(std::string_view message) const { return {std::string(message), position()}; }
    Error peek_error(std::string_view message) const { return {std::string(message), peek_position()}; }
    // An error without a position gets the position of the last byte taken.
    Error fix_position(Error e) const;

    // After the opening quote: reads through the closing quote, resolving
    // escapes; the result is valid UTF-8.
    Expected<std::string, Error> parse_string();
    // The same into out, replacing what it held; a reader of many strings
    // reuses one buffer.
    Expected<void, Error> parse_string_to(std::string& out);
    // After the opening quote: checks the string's syntax and drops it.
    Expected<void, Error> ignore_string();
    // Takes the remaining letters of true, false or null.
    Expected<void, Error> parse_ident(std::string_view rest);
    // At the first digit, or just after a leading minus sign.
    Expected<Number, Error> parse_number(bool positive);

    // Reads a value for its syntax only, any depth, without recursion.
    Expected<void, Error> ignore_value();
    // Reads a whole value into a tree (nesting limited to 128 levels).
    Expected<Value, Error> parse_value();

    // A value of the wrong kind is next: takes it if it is a scalar and
    // gives the type error naming what was found, positioned at the last
    // byte taken. A syntax error met on the way is given instead.
    Error peek_invalid_type(std::string_view expected);

    // After a whole value: only whitespace may follow.
    Expected<void, Error> end();

    std::size_t offset() const { return index_; }

private:
    Expected<Value, Error> parse_value_at(int depth);
    Expected<void, Error> parse_escape(std::string& out);
    Expected<void, Error> ignore_escape();
    Expected<std::uint16_t, Error> decode_hex_escape();
    Expected<void, Error> ignore_number();
    Position position_of_index(std::size_t i) const;

    std::string_view text_;
    std::size_t index_ = 0;
};

// Parses a whole text as one JSON value.
Expected<Value, Error> parse(std::string_view text);

// A writer into a string, compact or pretty (one member or element a line,
// indented by the given unit per level).
class Writer {
public:
    static Writer compact(std::string& out) { return Writer(out, {}); }
    static Writer pretty(std::string& out, std::string indent = "  ") {
        return Writer(out, std::move(indent));
    }

    void begin_object();
    void key(std::string_view k);
    void end_object();
    void begin_array();
    void end_array();

    void null();
    void boolean(bool b);
    void number(const Number& n);
    void unsigned_integer(std::uint64_t u) { number(Number::from_unsigned(u)); }
    // The text must be valid UTF-8.
    void string(std::string_view s);
    void value(const Value& v);

private:
    Writer(std::string& out, std::string indent) : out_(out), indent_(std::move(indent)) {}
    void before_value();
    void newline_and_indent();

    struct Level {
        bool has_items = false;
    };
    std::string& out_;
    std::string indent_;
    std::vector<Level> levels_;
    bool after_key_ = false;
};

// Compact text of a value.
std::string to_string(const Value& v);
// Pretty text of a value with a two-space indent.
std::string to_pretty_string(const Value& v);
// Appends s as a JSON string literal.
void append_quoted(std::string& out, std::string_view s);

}  // namespace kelvane::json
