#include "base/json.hpp"

#include "base/utf8.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <system_error>

namespace kelvane::json {

namespace {

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Bytes that end the fast scan through a string: quote, backslash, controls.
bool is_escape(unsigned char c) { return c == '"' || c == '\\' || c < 0x20; }

// The position of the first such byte from `from` on, or the size. Eight
// bytes at a time: settings texts and paths are long runs of plain bytes,
// and a list of 100,000 paths is read and written whole at every change.
std::size_t next_escape(std::string_view s, std::size_t from) {
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t highs = 0x8080808080808080ull;
    // Has a byte below n (n at most 0x80): the classic test, exact as a
    // yes or no for the whole word.
    const auto has_below = [](std::uint64_t x, std::uint64_t n) { return (x - ones * n) & ~x & highs; };
    std::size_t i = from;
    while (i + 8 <= s.size()) {
        std::uint64_t word;
        std::memcpy(&word, s.data() + i, 8);
        if (has_below(word, 0x20) | has_below(word ^ (ones * '"'), 1) | has_below(word ^ (ones * '\\'), 1)) break;
        i += 8;
    }
    while (i < s.size() && !is_escape(static_cast<unsigned char>(s[i]))) ++i;
    return i;
}

int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

constexpr int kMaxDepth = 128;

}  // namespace

// ---------------------------------------------------------------- errors --

std::string Error::to_string() const {
    if (!position) return message;
    return message + " at line " + std::to_string(position->line) + " column " +
           std::to_string(position->column);
}

Error invalid_type(std::string_view found, std::string_view expected) {
    std::string m = "invalid type: ";
    m.append(found).append(", expected ").append(expected);
    return {std::move(m), std::nullopt};
}

Error invalid_value(std::string_view found, std::string_view expected) {
    std::string m = "invalid value: ";
    m.append(found).append(", expected ").append(expected);
    return {std::move(m), std::nullopt};
}

// --------------------------------------------------------------- numbers --

bool operator==(const Number& a, const Number& b) {
    if (a.kind != b.kind) return false;
    switch (a.kind) {
        case Number::Kind::unsigned_integer: return a.u == b.u;
        case Number::Kind::negative_integer: return a.i == b.i;
        case Number::Kind::floating: return a.f == b.f && std::signbit(a.f) == std::signbit(b.f);
    }
    return false;
}

std::string format_float_plain(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    // Shortest round-trip digits, then laid out as a plain decimal.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    std::string out;
    if (!sci.empty() && sci.front() == '-') {
        out.push_back('-');
        sci.remove_prefix(1);
    }
    const auto e_pos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e_pos)) {
        if (c != '.') digits.push_back(c);
    }
    int exponent = 0;
    std::from_chars(sci.data() + e_pos + 1 + (sci[e_pos + 1] == '+' ? 1 : 0), sci.data() + sci.size(),
                    exponent);
    // digits = d1 d2 ... dn meaning d1.d2...dn x 10^exponent
    const int n = static_cast<int>(digits.size());
    if (exponent < 0) {
        out.append("0.");
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out.append(digits);
    } else if (exponent + 1 >= n) {
        out.append(digits);
        out.append(static_cast<std::size_t>(exponent + 1 - n), '0');
        out.append(".0");
    } else {
        out.append(digits, 0, static_cast<std::size_t>(exponent + 1));
        out.push_back('.');
        out.append(digits, static_cast<std::size_t>(exponent + 1));
    }
    return out;
}

std::string describe_number(const Number& n) {
    switch (n.kind) {
        case Number::Kind::unsigned_integer: return "integer `" + std::to_string(n.u) + "`";
        case Number::Kind::negative_integer: return "integer `" + std::to_string(n.i) + "`";
        case Number::Kind::floating: return "floating point `" + format_float_plain(n.f) + "`";
    }
    return {};
}

// ---------------------------------------------------------------- values --

const Value* Object::find(std::string_view key) const {
    for (const auto& m : members_) {
        if (m.key == key) return &m.value;
    }
    return nullptr;
}

void Object::set(std::string key, Value value) {
    for (auto& m : members_) {
        if (m.key == key) {
            m.value = std::move(value);
            return;
        }
    }
    members_.push_back(Member{std::move(key), std::move(value)});
}

bool operator==(const Object& a, const Object& b) { return a.members_ == b.members_; }
bool operator==(const Value& a, const Value& b) { return a.data_ == b.data_; }

std::string describe_string(std::string_view s) {
    std::string out;
    append_quoted(out, s);
    return out;
}

std::string describe_value(const Value& v) {
    if (v.is_null()) return "null";
    if (auto b = v.as_bool()) return *b ? "boolean `true`" : "boolean `false`";
    if (auto n = v.as_number()) return describe_number(*n);
    if (auto s = v.as_string()) return "string " + describe_string(*s);
    if (v.as_array()) return "sequence";
    return "map";
}

// ---------------------------------------------------------------- reader --

std::optional<unsigned char> Reader::peek() const {
    if (index_ < text_.size()) return static_cast<unsigned char>(text_[index_]);
    return std::nullopt;
}

std::optional<unsigned char> Reader::next() {
    if (index_ < text_.size()) return static_cast<unsigned char>(text_[index_++]);
    return std::nullopt;
}

std::optional<unsigned char> Reader::skip_whitespace() {
    while (index_ < text_.size()) {
        const char c = text_[index_];
        if (c != ' ' && c != '\n' && c != '\t' && c != '\r') break;
        ++index_;
    }
    return peek();
}

Position Reader::position_of_index(std::size_t i) const {
    const std::string_view before = text_.substr(0, i);
    const auto last_nl = before.rfind('\n');
    const std::size_t start_of_line = last_nl == std::string_view::npos ? 0 : last_nl + 1;
    const auto lines = std::count(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(start_of_line), '\n');
    return {1 + static_cast<std::size_t>(lines), i - start_of_line};
}

Position Reader::position() const { return position_of_index(index_); }

Position Reader::peek_position() const { return position_of_index(std::min(text_.size(), index_ + 1)); }

Error Reader::fix_position(Error e) const {
    if (!e.position) e.position = position();
    return e;
}

Expected<std::uint16_t, Error> Reader::decode_hex_escape() {
    if (index_ + 4 > text_.size()) {
        index_ = text_.size();
        return unexpected(error(msg::eof_string));
    }
    std::uint16_t n = 0;
    for (int k = 0; k < 4; ++k) {
        const int h = hex_value(static_cast<unsigned char>(text_[index_]));
        ++index_;
        if (h < 0) return unexpected(error(msg::invalid_escape));
        n = static_cast<std::uint16_t>((n << 4) + h);
    }
    return n;
}

Expected<void, Error> Reader::parse_escape(std::string& out) {
    const auto ch = next();
    if (!ch) return unexpected(error(msg::eof_string));
    switch (*ch) {
        case '"': out.push_back('"'); return {};
        case '\\': out.push_back('\\'); return {};
        case '/': out.push_back('/'); return {};
        case 'b': out.push_back('\b'); return {};
        case 'f': out.push_back('\f'); return {};
        case 'n': out.push_back('\n'); return {};
        case 'r': out.push_back('\r'); return {};
        case 't': out.push_back('\t'); return {};
        case 'u': break;
        default: return unexpected(error(msg::invalid_escape));
    }
    auto first = decode_hex_escape();
    if (!first) return unexpected(std::move(first).error());
    const std::uint16_t n1 = *first;
    if (n1 >= 0xDC00 && n1 <= 0xDFFF) return unexpected(error(msg::lone_leading_surrogate));
    if (n1 < 0xD800 || n1 > 0xDBFF) {
        append_utf8(out, n1);
        return {};
    }
    // A leading surrogate must be followed at once by an escaped trailing one.
    auto p = peek();
    if (!p) return unexpected(error(msg::eof_string));
    eat();
    if (*p != '\\') return unexpected(error(msg::unexpected_end_of_hex_escape));
    p = peek();
    if (!p) return unexpected(error(msg::eof_string));
    eat();
    if (*p != 'u') return unexpected(error(msg::unexpected_end_of_hex_escape));
    auto second = decode_hex_escape();
    if (!second) return unexpected(std::move(second).error());
    const std::uint16_t n2 = *second;
    if (n2 < 0xDC00 || n2 > 0xDFFF) return unexpected(error(msg::lone_leading_surrogate));
    const char32_t cp = ((static_cast<char32_t>(n1 - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000;
    append_utf8(out, cp);
    return {};
}

Expected<std::string, Error> Reader::parse_string() {
    std::string out;
    if (auto r = parse_string_to(out); !r) return unexpected(std::move(r).error());
    return out;
}

Expected<void, Error> Reader::parse_string_to(std::string& out) {
    out.clear();
    std::size_t start = index_;
    for (;;) {
        index_ = next_escape(text_, index_);
        if (index_ == text_.size()) return unexpected(error(msg::eof_string));
        const char c = text_[index_];
        if (c == '"') {
            out.append(text_.substr(start, index_ - start));
            ++index_;
            if (!is_valid_utf8(out)) return unexpected(error(msg::invalid_unicode));
            return {};
        }
        if (c == '\\') {
            out.append(text_.substr(start, index_ - start));
            ++index_;
            if (auto r = parse_escape(out); !r) return unexpected(r.error());
            start = index_;
            continue;
        }
        ++index_;
        return unexpected(error(msg::control_character));
    }
}

Expected<void, Error> Reader::ignore_escape() {
    const auto ch = next();
    if (!ch) return unexpected(error(msg::eof_string));
    switch (*ch) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': return {};
        case 'u': {
            // Surrogates are not paired up here: the value is dropped anyway.
            auto r = decode_hex_escape();
            if (!r) return unexpected(std::move(r).error());
            return {};
        }
        default: return unexpected(error(msg::invalid_escape));
    }
}

Expected<void, Error> Reader::ignore_string() {
    for (;;) {
        index_ = next_escape(text_, index_);
        if (index_ == text_.size()) return unexpected(error(msg::eof_string));
        const char c = text_[index_];
        if (c == '"') {
            ++index_;
            return {};
        }
        if (c == '\\') {
            ++index_;
            if (auto r = ignore_escape(); !r) return r;
            continue;
        }
        return unexpected(error(msg::control_character));
    }
}

Expected<void, Error> Reader::parse_ident(std::string_view rest) {
    for (char expected : rest) {
        const auto c = next();
        if (!c) return unexpected(error(msg::eof_value));
        if (*c != static_cast<unsigned char>(expected)) return unexpected(error(msg::expected_ident));
    }
    return {};
}

Expected<Number, Error> Reader::parse_number(bool positive) {
    const std::size_t digits_start = index_;
    const auto first = next();
    if (!first) return unexpected(error(msg::eof_value));
    if (*first == '0') {
        if (auto p = peek(); p && is_digit(*p)) return unexpected(peek_error(msg::invalid_number));
    } else if (is_digit(*first)) {
        while (auto p = peek()) {
            if (!is_digit(*p)) break;
            eat();
        }
    } else {
        return unexpected(error(msg::invalid_number));
    }
    const std::string_view int_digits = text_.substr(digits_start, index_ - digits_start);
    bool is_float = false;
    std::size_t frac_start = index_, frac_end = index_;

    if (peek() == '.') {
        eat();
        frac_start = index_;
        const auto p = peek();
        if (!p) return unexpected(peek_error(msg::eof_value));
        if (!is_digit(*p)) return unexpected(peek_error(msg::invalid_number));
        while (auto q = peek()) {
            if (!is_digit(*q)) break;
            eat();
        }
        frac_end = index_;
        is_float = true;
    }
    const std::string_view frac_digits = text_.substr(frac_start, frac_end - frac_start);
    const bool zero_significand =
        std::all_of(int_digits.begin(), int_digits.end(), [](char c) { return c == '0'; }) &&
        std::all_of(frac_digits.begin(), frac_digits.end(), [](char c) { return c == '0'; });

    if (auto p = peek(); p == 'e' || p == 'E') {
        eat();
        bool positive_exp = true;
        if (auto s = peek(); s == '+' || s == '-') {
            positive_exp = *s == '+';
            eat();
        }
        const auto d = next();
        if (!d) return unexpected(error(msg::eof_value));
        if (!is_digit(*d)) return unexpected(error(msg::invalid_number));
        std::int64_t exp = *d - '0';
        while (auto q = peek()) {
            if (!is_digit(*q)) break;
            eat();
            exp = exp * 10 + (*q - '0');
            if (exp > std::numeric_limits<std::int32_t>::max()) {
                // An exponent this large is infinity unless the number is zero
                // or the exponent negative, when it is zero.
                if (!zero_significand && positive_exp) return unexpected(error(msg::number_out_of_range));
                while (auto r = peek()) {
                    if (!is_digit(*r)) break;
                    eat();
                }
                return Number::from_double(positive ? 0.0 : -0.0);
            }
        }
        is_float = true;
    }

    if (!is_float) {
        std::uint64_t value = 0;
        auto [ptr, ec] = std::from_chars(int_digits.data(), int_digits.data() + int_digits.size(), value);
        (void)ptr;
        if (ec == std::errc{}) {
            if (positive) return Number::from_unsigned(value);
            if (value == 0) return Number::from_double(-0.0);
            if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
                return Number::from_negative(static_cast<std::int64_t>(0 - value));
            }
        }
        // Beyond the integer span: a floating-point value.
    }

    const std::size_t number_start = positive ? digits_start : digits_start - 1;
    const std::string_view literal = text_.substr(number_start, index_ - number_start);
    double f = 0;
    auto [ptr, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), f);
    (void)ptr;
    bool overflow = ec == std::errc{} && std::isinf(f);
    if (ec == std::errc::result_out_of_range) {
        // Tell overflow from underflow by the decimal magnitude of the literal.
        std::int64_t magnitude;
        const auto nz = int_digits.find_first_not_of('0');
        if (nz != std::string_view::npos) {
            magnitude = static_cast<std::int64_t>(int_digits.size() - nz);
        } else {
            const auto fz = frac_digits.find_first_not_of('0');
            magnitude = -static_cast<std::int64_t>(fz == std::string_view::npos ? 0 : fz);
        }
        const auto e_pos = literal.find_first_of("eE");
        if (e_pos != std::string_view::npos) {
            std::int64_t exp = 0;
            std::size_t k = e_pos + 1;
            const bool neg = literal[k] == '-';
            if (literal[k] == '+' || literal[k] == '-') ++k;
            std::from_chars(literal.data() + k, literal.data() + literal.size(), exp);
            magnitude += neg ? -exp : exp;
        }
        overflow = magnitude > 0;
        f = positive ? 0.0 : -0.0;
    }
    if (overflow) return unexpected(error(msg::number_out_of_range));
    return Number::from_double(f);
}

Expected<void, Error> Reader::ignore_number() {
    const auto first = next();
    const unsigned char c = first.value_or('\0');
    if (c == '0') {
        if (auto p = peek(); p && is_digit(*p)) return unexpected(peek_error(msg::invalid_number));
    } else if (is_digit(c)) {
        while (auto p = peek()) {
            if (!is_digit(*p)) break;
            eat();
        }
    } else {
        return unexpected(error(msg::invalid_number));
    }
    if (peek() == '.') {
        eat();
        bool any = false;
        while (auto p = peek()) {
            if (!is_digit(*p)) break;
            eat();
            any = true;
        }
        if (!any) return unexpected(peek_error(msg::invalid_number));
    }
    if (auto p = peek(); p == 'e' || p == 'E') {
        eat();
        if (auto s = peek(); s == '+' || s == '-') eat();
        const auto d = next();
        if (!d || !is_digit(*d)) return unexpected(error(msg::invalid_number));
        while (auto q = peek()) {
            if (!is_digit(*q)) break;
            eat();
        }
    }
    return {};
}

Expected<void, Error> Reader::ignore_value() {
    // Open arrays and objects live on a stack of our own, so nesting depth
    // costs memory, never call stack.
    std::vector<char> stack;
    std::optional<char> enclosing;
    for (;;) {
        const auto p = skip_whitespace();
        if (!p) return unexpected(peek_error(msg::eof_value));
        std::optional<char> opened;
        switch (*p) {
            case 'n': eat(); if (auto r = parse_ident("ull"); !r) return r; break;
            case 't': eat(); if (auto r = parse_ident("rue"); !r) return r; break;
            case 'f': eat(); if (auto r = parse_ident("alse"); !r) return r; break;
            case '-': eat(); if (auto r = ignore_number(); !r) return r; break;
            case '0': case '1': case '2': case '3': case '4':
            case '5': case '6': case '7': case '8': case '9':
                if (auto r = ignore_number(); !r) return r;
                break;
            case '"': eat(); if (auto r = ignore_string(); !r) return r; break;
            case '[':
            case '{':
                if (enclosing) {
                    stack.push_back(*enclosing);
                    enclosing.reset();
                }
                eat();
                opened = static_cast<char>(*p);
                break;
            default: return unexpected(peek_error(msg::expected_value));
        }

        bool accept_comma;
        char frame;
        if (opened) {
            accept_comma = false;
            frame = *opened;
        } else if (enclosing) {
            accept_comma = true;
            frame = *enclosing;
            enclosing.reset();
        } else if (!stack.empty()) {
            accept_comma = true;
            frame = stack.back();
            stack.pop_back();
        } else {
            return {};
        }

        for (;;) {
            const auto q = skip_whitespace();
            if (q == ',' && accept_comma) {
                eat();
                // A comma right before the close of its array or object is
                // a trailing comma, as the full parser reports it.
                const auto after = skip_whitespace();
                if ((after == ']' && frame == '[') || (after == '}' && frame == '{')) {
                    return unexpected(peek_error(msg::trailing_comma));
                }
                break;
            }
            const bool closes = (q == ']' && frame == '[') || (q == '}' && frame == '{');
            if (!closes) {
                if (!q) return unexpected(peek_error(frame == '[' ? msg::eof_list : msg::eof_object));
                if (accept_comma) {
                    return unexpected(peek_error(frame == '[' ? msg::expected_list_comma : msg::expected_object_comma));
                }
                break;
            }
            eat();
            if (stack.empty()) return {};
            frame = stack.back();
            stack.pop_back();
            accept_comma = true;
        }

        if (frame == '{') {
            auto q = skip_whitespace();
            if (!q) return unexpected(peek_error(msg::eof_object));
            if (*q != '"') return unexpected(peek_error(msg::key_must_be_string));
            eat();
            if (auto r = ignore_string(); !r) return r;
            q = skip_whitespace();
            if (!q) return unexpected(peek_error(msg::eof_object));
            if (*q != ':') return unexpected(peek_error(msg::expected_colon));
            eat();
        }
        enclosing = frame;
    }
}

Error Reader::peek_invalid_type(std::string_view expected) {
    std::string found;
    const unsigned char c = peek().value_or('\0');
    switch (c) {
        case 'n': eat(); if (auto r = parse_ident("ull"); !r) return r.error(); found = "null"; break;
        case 't': eat(); if (auto r = parse_ident("rue"); !r) return r.error(); found = "boolean `true`"; break;
        case 'f': eat(); if (auto r = parse_ident("alse"); !r) return r.error(); found = "boolean `false`"; break;
        case '-': {
            eat();
            auto n = parse_number(false);
            if (!n) return n.error();
            found = describe_number(*n);
            break;
        }
        case '"': {
            eat();
            auto s = parse_string();
            if (!s) return s.error();
            found = "string " + describe_string(*s);
            break;
        }
        case '[': found = "sequence"; break;
        case '{': found = "map"; break;
        default:
            if (is_digit(c)) {
                auto n = parse_number(true);
                if (!n) return n.error();
                found = describe_number(*n);
                break;
            }
            return peek_error(msg::expected_value);
    }
    return fix_position(invalid_type(found, expected));
}

Expected<Value, Error> Reader::parse_value_at(int depth) {
    const auto p = skip_whitespace();
    if (!p) return unexpected(peek_error(msg::eof_value));
    switch (*p) {
        case 'n': eat(); if (auto r = parse_ident("ull"); !r) return unexpected(r.error()); return Value(nullptr);
        case 't': eat(); if (auto r = parse_ident("rue"); !r) return unexpected(r.error()); return Value(true);
        case 'f': eat(); if (auto r = parse_ident("alse"); !r) return unexpected(r.error()); return Value(false);
        case '-': {
            eat();
            auto n = parse_number(false);
            if (!n) return unexpected(std::move(n).error());
            return Value(*n);
        }
        case '"': {
            eat();
            auto s = parse_string();
            if (!s) return unexpected(std::move(s).error());
            return Value(std::move(*s));
        }
        case '[': {
            if (depth + 1 >= kMaxDepth) return unexpected(peek_error(msg::recursion_limit));
            eat();
            Array items;
            for (bool first = true;; first = false) {
                auto q = skip_whitespace();
                if (q == ']') break;
                if (!first) {
                    if (!q) return unexpected(peek_error(msg::eof_list));
                    if (*q != ',') return unexpected(peek_error(msg::expected_list_comma));
                    eat();
                    q = skip_whitespace();
                    if (q == ']') return unexpected(peek_error(msg::trailing_comma));
                }
                if (!q) return unexpected(peek_error(first ? msg::eof_list : msg::eof_value));
                auto item = parse_value_at(depth + 1);
                if (!item) return item;
                items.push_back(std::move(*item));
            }
            eat();
            return Value(std::move(items));
        }
        case '{': {
            if (depth + 1 >= kMaxDepth) return unexpected(peek_error(msg::recursion_limit));
            eat();
            Object members;
            for (bool first = true;; first = false) {
                auto q = skip_whitespace();
                if (q == '}') break;
                if (!first) {
                    if (!q) return unexpected(peek_error(msg::eof_object));
                    if (*q != ',') return unexpected(peek_error(msg::expected_object_comma));
                    eat();
                    q = skip_whitespace();
                    if (q == '}') return unexpected(peek_error(msg::trailing_comma));
                    if (!q) return unexpected(peek_error(msg::eof_value));
                } else if (!q) {
                    return unexpected(peek_error(msg::eof_object));
                }
                if (*q != '"') return unexpected(peek_error(msg::key_must_be_string));
                eat();
                auto key = parse_string();
                if (!key) return unexpected(std::move(key).error());
                const auto colon = skip_whitespace();
                if (!colon) return unexpected(peek_error(msg::eof_object));
                if (*colon != ':') return unexpected(peek_error(msg::expected_colon));
                eat();
                auto value = parse_value_at(depth + 1);
                if (!value) return value;
                members.set(std::move(*key), std::move(*value));
            }
            eat();
            return Value(std::move(members));
        }
        default:
            if (is_digit(*p)) {
                auto n = parse_number(true);
                if (!n) return unexpected(std::move(n).error());
                return Value(*n);
            }
            return unexpected(peek_error(msg::expected_value));
    }
}

Expected<Value, Error> Reader::parse_value() { return parse_value_at(0); }

Expected<void, Error> Reader::end() {
    if (skip_whitespace()) return unexpected(peek_error(msg::trailing_characters));
    return {};
}

Expected<Value, Error> parse(std::string_view text) {
    Reader reader(text);
    auto v = reader.parse_value();
    if (!v) return v;
    if (auto e = reader.end(); !e) return unexpected(e.error());
    return v;
}

// ---------------------------------------------------------------- writer --

void append_quoted(std::string& out, std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t run = 0;  // start of the bytes not yet copied
    for (std::size_t k = next_escape(s, 0); k < s.size(); k = next_escape(s, k + 1)) {
        const auto c = static_cast<unsigned char>(s[k]);
        out.append(s.substr(run, k - run));
        run = k + 1;
        switch (c) {
            case '"': out.append("\\\""); break;
            case '\\': out.append("\\\\"); break;
            case '\b': out.append("\\b"); break;
            case '\t': out.append("\\t"); break;
            case '\n': out.append("\\n"); break;
            case '\f': out.append("\\f"); break;
            case '\r': out.append("\\r"); break;
            default:
                out.append("\\u00");
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 0xF]);
        }
    }
    out.append(s.substr(run));
    out.push_back('"');
}

void Writer::newline_and_indent() {
    out_.push_back('\n');
    for (std::size_t k = 0; k < levels_.size(); ++k) out_.append(indent_);
}

void Writer::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (levels_.empty()) return;
    auto& level = levels_.back();
    if (level.has_items) out_.push_back(',');
    level.has_items = true;
    if (!indent_.empty()) newline_and_indent();
}

void Writer::begin_object() {
    before_value();
    out_.push_back('{');
    levels_.push_back({});
}

void Writer::key(std::string_view k) {
    before_value();
    append_quoted(out_, k);
    out_.append(indent_.empty() ? ":" : ": ");
    after_key_ = true;
}

void Writer::end_object() {
    const bool had_items = levels_.back().has_items;
    levels_.pop_back();
    if (had_items && !indent_.empty()) newline_and_indent();
    out_.push_back('}');
}

void Writer::begin_array() {
    before_value();
    out_.push_back('[');
    levels_.push_back({});
}

void Writer::end_array() {
    const bool had_items = levels_.back().has_items;
    levels_.pop_back();
    if (had_items && !indent_.empty()) newline_and_indent();
    out_.push_back(']');
}

void Writer::null() {
    before_value();
    out_.append("null");
}

void Writer::boolean(bool b) {
    before_value();
    out_.append(b ? "true" : "false");
}

void Writer::number(const Number& n) {
    before_value();
    switch (n.kind) {
        case Number::Kind::unsigned_integer: out_.append(std::to_string(n.u)); return;
        case Number::Kind::negative_integer: out_.append(std::to_string(n.i)); return;
        case Number::Kind::floating: {
            if (!std::isfinite(n.f)) {
                out_.append("null");
                return;
            }
            char buf[64];
            auto res = std::to_chars(buf, buf + sizeof buf, n.f);
            std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
            out_.append(text);
            if (text.find_first_of(".eE") == std::string_view::npos) out_.append(".0");
            return;
        }
    }
}

void Writer::string(std::string_view s) {
    before_value();
    append_quoted(out_, s);
}

void Writer::value(const Value& v) {
    if (v.is_null()) {
        null();
    } else if (auto b = v.as_bool()) {
        boolean(*b);
    } else if (auto n = v.as_number()) {
        number(*n);
    } else if (auto s = v.as_string()) {
        string(*s);
    } else if (auto a = v.as_array()) {
        begin_array();
        for (const auto& item : *a) value(item);
        end_array();
    } else if (auto o = v.as_object()) {
        begin_object();
        for (const auto& m : o->members()) {
            key(m.key);
            value(m.value);
        }
        end_object();
    }
}

std::string to_string(const Value& v) {
    std::string out;
    Writer::compact(out).value(v);
    return out;
}

std::string to_pretty_string(const Value& v) {
    std::string out;
    Writer::pretty(out).value(v);
    return out;
}

}  // namespace kelvane::json
