/*
 * Converts the settings record between its C++ form and JSON, in both directions. Text is read
 * straight from a json::Reader through TextFields, while already parsed values go through the
 * value_ functions; both paths look keys up in one table, share the integer rule and the
 * expectation texts, and start from the default record, so a field the input lacks keeps its
 * default. A record may be an object, matched by key, or an array, matched by position in that
 * same table. Writing goes through emit_config, whether the result is pretty text, compact text or
 * a value.
 */
#include "app/core/app_config.hpp"

#include "platform/paths/path_text.hpp"

#include <array>
#include <limits>

namespace kelvane {

namespace {

using json::Error;
using json::Reader;
namespace msg = json::msg;

// Must equal the number of names in kKeys. A larger count would still compile and leave empty
// names at the end, which the key "" would then match.
constexpr std::size_t kFieldCount = 11;
// A key's index here is its field number: the case labels in TextFields::field and value_field
// rely on it, and so does the array form, where element 0 is interval and element 10 is
// windowMinimized. Moving a name means changing both switches, and it changes which array element
// fills which field.
constexpr std::array<std::string_view, kFieldCount> kKeys = {
    "interval", "startDt",      "endDt",        "weekly",       "monthly",        "defaultWallpaperPath",
    "fileTargets", "random", "windowWidth", "windowHeight", "windowMinimized",
};

// These texts complete the "expected" part of an error. Both readers use the same ones, so a bad
// field is described in the same words whether it came from text or from a parsed value.
constexpr std::string_view kExpectU64 = "u64";
constexpr std::string_view kExpectU32 = "u32";
constexpr std::string_view kExpectString = "a string";
constexpr std::string_view kExpectSequence = "a sequence";
constexpr std::string_view kExpectPath = "path string";
constexpr std::string_view kExpectBool = "a boolean";
constexpr std::string_view kExpectRecord = "struct AppConfig";

// An exact, case-sensitive match: "startDt" gives 1, "startdt" gives -1. Callers treat -1 as a key
// to skip, not as an error, so it must be tested before it is used as an index.
int field_index(std::string_view key) {
    for (std::size_t k = 0; k < kFieldCount; ++k) {
        if (kKeys[k] == key) return static_cast<int>(k);
    }
    return -1;
}

// The integer rule, shared by both readers: the number as an unsigned value
// no larger than max, or the type or range error naming what was found.
Expected<std::uint64_t, Error> number_to_unsigned(const json::Number& n, std::uint64_t max, std::string_view expected) {
    // A whole number that does not fit is an invalid value, while a number parsed as floating is
    // an invalid type, whatever its size. With the u32 limit, 4294967295 passes, 4294967296 and -1
    // are invalid values, and 1.5 is an invalid type.
    switch (n.kind) {
        case json::Number::Kind::unsigned_integer:
            if (n.u > max) return unexpected(json::invalid_value(json::describe_number(n), expected));
            return n.u;
        case json::Number::Kind::negative_integer:
            return unexpected(json::invalid_value(json::describe_number(n), expected));
        case json::Number::Kind::floating: break;
    }
    return unexpected(json::invalid_type(json::describe_number(n), expected));
}

// Carries an error over into an Expected with another value type, which is what passing on a
// failed inner read needs: the error of an Expected<std::string>, for example, leaves as that of
// an Expected<AppConfig>.
template <class T>
Expected<T, Error> fail(Error e) {
    return unexpected(std::move(e));
}

// ------------------------------------------------------- reading from text --

class TextFields {
public:
    // Works on the caller's reader and shares its position. Each method expects the reader before
    // a value, with or without leading whitespace, and on success leaves it just after that value,
    // so the object and array loops can go on with the next comma or bracket.
    explicit TextFields(Reader& r) : r_(r) {}

    Expected<std::uint64_t, Error> unsigned_number(std::uint64_t max, std::string_view expected) {
        const auto p = r_.skip_whitespace();
        if (!p) return fail<std::uint64_t>(r_.peek_error(msg::eof_value));
        bool positive = true;
        // The sign is taken here because parse_number gets it as a flag. A minus is let through on
        // purpose: a negative integer is then refused by number_to_unsigned as an invalid value,
        // not as a wrong type.
        if (*p == '-') {
            r_.eat();
            positive = false;
        } else if (*p < '0' || *p > '9') {
            // Nothing has been consumed yet, so the reader can still look at the value and name
            // what stands there, such as a string or null.
            return fail<std::uint64_t>(r_.peek_invalid_type(expected));
        }
        auto n = r_.parse_number(positive);
        if (!n) return fail<std::uint64_t>(std::move(n).error());
        auto v = number_to_unsigned(*n, max, expected);
        // number_to_unsigned also serves parsed values and knows no position, so the reader adds
        // its own here, after the number has been read.
        if (!v) return fail<std::uint64_t>(r_.fix_position(std::move(v).error()));
        return v;
    }

    // A string into out, replacing what it held.
    Expected<void, Error> string_to(std::string& out, std::string_view expected) {
        const auto p = r_.skip_whitespace();
        if (!p) return unexpected(r_.peek_error(msg::eof_value));
        if (*p != '"') return unexpected(r_.peek_invalid_type(expected));
        // The opening quote has to be gone before parse_string_to runs, which reads the content
        // and the closing quote.
        r_.eat();
        return r_.parse_string_to(out);
    }

    Expected<std::string, Error> string(std::string_view expected) {
        std::string out;
        if (auto ok = string_to(out, expected); !ok) return fail<std::string>(std::move(ok).error());
        return out;
    }

    Expected<std::filesystem::path, Error> path() {
        auto s = string(kExpectPath);
        if (!s) return fail<std::filesystem::path>(std::move(s).error());
        return platform::path_from_utf8(*s);
    }

    Expected<bool, Error> boolean() {
        const auto p = r_.skip_whitespace();
        if (!p) return fail<bool>(r_.peek_error(msg::eof_value));
        if (*p == 't' || *p == 'f') {
            r_.eat();
            // The first letter is already eaten, so only the rest of the word is compared. p still
            // holds that letter, which is how the result is told after the reader has moved on.
            auto ok = r_.parse_ident(*p == 't' ? "rue" : "alse");
            if (!ok) return fail<bool>(ok.error());
            return *p == 't';
        }
        return fail<bool>(r_.peek_invalid_type(kExpectBool));
    }

    // True when the next value is null (and takes it): an optional field is
    // then absent.
    Expected<bool, Error> take_null() {
        // At the end of the text there is no character to equal 'n', so this answers false and
        // takes nothing; the read that follows then reports the missing value. Any word starting
        // with 'n' other than null is an error here.
        if (r_.skip_whitespace() != 'n') return false;
        r_.eat();
        auto ok = r_.parse_ident("ull");
        if (!ok) return fail<bool>(ok.error());
        return true;
    }

    // A sequence, each element read (and kept) by read_element, which gives
    // nothing or the element's error.
    template <class F>
    Expected<void, Error> each_element(F read_element) {
        const auto p = r_.skip_whitespace();
        if (!p) return unexpected(r_.peek_error(msg::eof_value));
        if (*p != '[') return unexpected(r_.peek_invalid_type(kExpectSequence));
        r_.eat();
        for (bool first = true;; first = false) {
            auto q = r_.skip_whitespace();
            // Only reached with q == ']' before the first element or right after one, so [] gives
            // an empty sequence. A bracket after a comma is caught further down: in [1,] the comma
            // is eaten and the ']' behind it is reported as a trailing comma.
            if (q == ']') break;
            if (!first) {
                if (!q) return unexpected(r_.peek_error(msg::eof_list));
                if (*q != ',') return unexpected(r_.peek_error(msg::expected_list_comma));
                r_.eat();
                q = r_.skip_whitespace();
                if (q == ']') return unexpected(r_.peek_error(msg::trailing_comma));
                // Where the text ends decides the error: after a comma a value is missing, while
                // after an element or the opening bracket it is the list that is unfinished.
                if (!q) return unexpected(r_.peek_error(msg::eof_value));
            } else if (!q) {
                return unexpected(r_.peek_error(msg::eof_list));
            }
            if (auto ok = read_element(); !ok) return ok;
        }
        r_.eat();
        return {};
    }

    // Collects what each_element only walks over. The first bad element ends the walk, and the
    // items gathered so far are dropped with it.
    template <class T, class F>
    Expected<std::vector<T>, Error> list(F read_element) {
        std::vector<T> items;
        auto ok = each_element([&]() -> Expected<void, Error> {
            auto item = read_element();
            if (!item) return unexpected(std::move(item).error());
            items.push_back(std::move(*item));
            return {};
        });
        if (!ok) return fail<std::vector<T>>(std::move(ok).error());
        return items;
    }

    // The file targets go straight from the text into the list's block,
    // through one reused buffer: no path and no string per entry.
    Expected<FileTargets, Error> file_targets() {
        FileTargets targets;
        auto ok = each_element([&]() -> Expected<void, Error> {
            if (auto read = string_to(buffer_, kExpectPath); !read) return read;
            targets.push_back_text(buffer_);
            return {};
        });
        if (!ok) return fail<FileTargets>(std::move(ok).error());
        return targets;
    }

    // Reads field k into config by the value rules.
    Expected<void, Error> field(std::size_t k, AppConfig& c) {
        // The limit is that of 32 bits but the result is still 64 bits wide, since both integer
        // widths go through unsigned_number; narrow and narrow_list do the conversion afterwards.
        auto u32 = [&] { return unsigned_number(std::numeric_limits<std::uint32_t>::max(), kExpectU32); };
        auto text = [&] { return string(kExpectString); };
        switch (k) {
            // Plain fields use assign and have no null form: null for interval, fileTargets or
            // random is a type error. The optional fields use assign_optional and accept it.
            case 0: return assign(c.interval, unsigned_number(std::numeric_limits<std::uint64_t>::max(), kExpectU64));
            case 1: return assign_optional(c.startDt, text);
            case 2: return assign_optional(c.endDt, text);
            case 3: return assign_optional(c.weekly, [&] { return list<std::string>(text); });
            case 4: return assign_optional(c.monthly, [&] { return narrow_list(list<std::uint64_t>(u32)); });
            case 5: return assign_optional(c.defaultWallpaperPath, [&] { return path(); });
            case 6: return assign(c.fileTargets, file_targets());
            case 7: return assign(c.random, boolean());
            case 8: return assign_optional(c.windowWidth, [&] { return narrow(u32()); });
            case 9: return assign_optional(c.windowHeight, [&] { return narrow(u32()); });
            case 10: return assign_optional(c.windowMinimized, [&] { return boolean(); });
        }
        // Not reached for a k within the table. The object form skips unknown keys before calling,
        // and the array form stops at kFieldCount.
        return {};
    }

private:
    // The cast loses nothing, because the number was already checked against the 32-bit maximum
    // when it was read.
    static Expected<std::uint32_t, Error> narrow(Expected<std::uint64_t, Error> v) {
        if (!v) return fail<std::uint32_t>(std::move(v).error());
        return static_cast<std::uint32_t>(*v);
    }
    static Expected<std::vector<std::uint32_t>, Error> narrow_list(Expected<std::vector<std::uint64_t>, Error> v) {
        if (!v) return fail<std::vector<std::uint32_t>>(std::move(v).error());
        return std::vector<std::uint32_t>(v->begin(), v->end());
    }

    // The value has been read by the time this runs, so a failed read leaves the slot as it was.
    template <class T, class U>
    static Expected<void, Error> assign(T& slot, Expected<U, Error> v) {
        if (!v) return unexpected(std::move(v).error());
        slot = std::move(*v);
        return {};
    }

    // Takes a function, not a value, because the read may start only after null has been ruled
    // out; a reader such as string() would refuse null as a wrong type.
    template <class T, class F>
    Expected<void, Error> assign_optional(std::optional<T>& slot, F read) {
        auto is_null = take_null();
        if (!is_null) return unexpected(std::move(is_null).error());
        if (*is_null) {
            slot.reset();
            return {};
        }
        auto v = read();
        if (!v) return unexpected(std::move(v).error());
        slot = std::move(*v);
        return {};
    }

    Reader& r_;
    std::string buffer_;
};

// Expects the opening brace to be eaten already. Fields may come in any order, and any of them may
// be missing.
Expected<AppConfig, Error> read_object_form(Reader& r) {
    TextFields fields(r);
    AppConfig config = default_app_config();
    // Marks the known fields seen so far, to refuse a second one. Unknown keys are not tracked, so
    // they may repeat.
    std::array<bool, kFieldCount> given{};
    for (bool first = true;; first = false) {
        auto q = r.skip_whitespace();
        if (q == '}') break;
        if (!first) {
            if (!q) return fail<AppConfig>(r.peek_error(msg::eof_object));
            if (*q != ',') return fail<AppConfig>(r.peek_error(msg::expected_object_comma));
            r.eat();
            q = r.skip_whitespace();
            if (q == '}') return fail<AppConfig>(r.peek_error(msg::trailing_comma));
            if (!q) return fail<AppConfig>(r.peek_error(msg::eof_value));
        } else if (!q) {
            return fail<AppConfig>(r.peek_error(msg::eof_object));
        }
        if (*q != '"') return fail<AppConfig>(r.peek_error(msg::key_must_be_string));
        r.eat();
        auto key = r.parse_string();
        if (!key) return fail<AppConfig>(std::move(key).error());
        const int k = field_index(*key);
        // Checked before the colon and the value, so a repeated key is the error told even when
        // what follows it is malformed.
        if (k >= 0 && given[static_cast<std::size_t>(k)]) {
            // Raised right after the key. The reader has moved on to the end of
            // the object as far as it can see (whitespace, a closing brace), and
            // the position is where it stopped.
            if (r.skip_whitespace() == '}') r.eat();
            return fail<AppConfig>(r.fix_position({"duplicate field `" + *key + "`", std::nullopt}));
        }
        const auto colon = r.skip_whitespace();
        if (!colon) return fail<AppConfig>(r.peek_error(msg::eof_object));
        if (*colon != ':') return fail<AppConfig>(r.peek_error(msg::expected_colon));
        r.eat();
        if (k < 0) {
            // The value of an unknown key still has to be read past, or the loop would find it
            // where it expects a comma or the closing brace.
            if (auto ok = r.ignore_value(); !ok) return fail<AppConfig>(ok.error());
            continue;
        }
        if (auto ok = fields.field(static_cast<std::size_t>(k), config); !ok) return fail<AppConfig>(ok.error());
        given[static_cast<std::size_t>(k)] = true;
    }
    r.eat();
    return config;
}

// Expects the opening bracket to be eaten already. Elements fill the fields in table order and a
// short array is accepted: [5] sets interval to 5 and leaves the other fields at their defaults,
// and [] gives the default record.
Expected<AppConfig, Error> read_array_form(Reader& r) {
    TextFields fields(r);
    AppConfig config = default_app_config();
    std::size_t k = 0;
    for (; k < kFieldCount; ++k) {
        auto q = r.skip_whitespace();
        // The bracket is left for the check after the loop, which a short array and one with all
        // eleven elements both pass through.
        if (q == ']') break;
        if (k > 0) {
            if (!q) return fail<AppConfig>(r.peek_error(msg::eof_list));
            if (*q != ',') return fail<AppConfig>(r.peek_error(msg::expected_list_comma));
            r.eat();
            q = r.skip_whitespace();
            if (q == ']') return fail<AppConfig>(r.peek_error(msg::trailing_comma));
            if (!q) return fail<AppConfig>(r.peek_error(msg::eof_value));
        } else if (!q) {
            return fail<AppConfig>(r.peek_error(msg::eof_list));
        }
        if (auto ok = fields.field(k, config); !ok) return fail<AppConfig>(ok.error());
    }
    // The closing bracket; after all eleven elements anything else is too much.
    const auto q = r.skip_whitespace();
    if (q == ']') {
        r.eat();
        return config;
    }
    if (!q) return fail<AppConfig>(r.peek_error(msg::eof_list));
    if (*q == ',') {
        r.eat();
        // One comma after the eleventh element is a trailing comma if the bracket follows it, and
        // otherwise the start of surplus content. Whitespace is skipped first, so the error is
        // raised at the character that decided it.
        const bool closes = r.skip_whitespace() == ']';
        return fail<AppConfig>(r.peek_error(closes ? msg::trailing_comma : msg::trailing_characters));
    }
    return fail<AppConfig>(r.peek_error(msg::trailing_characters));
}

// ------------------------------------------------------ reading from a value --

Error value_type_error(const json::Value& v, std::string_view expected) {
    return json::invalid_type(json::describe_value(v), expected);
}

// The counterpart of TextFields::unsigned_number for a parsed value. A value that is no number is
// refused here, and the sign, range and fraction rules are left to number_to_unsigned.
Expected<std::uint64_t, Error> value_unsigned(const json::Value& v, std::uint64_t max, std::string_view expected) {
    const auto* n = v.as_number();
    if (!n) return fail<std::uint64_t>(value_type_error(v, expected));
    return number_to_unsigned(*n, max, expected);
}

Expected<std::string, Error> value_string(const json::Value& v, std::string_view expected) {
    const auto* s = v.as_string();
    if (!s) return fail<std::string>(value_type_error(v, expected));
    return *s;
}

Expected<bool, Error> value_bool(const json::Value& v) {
    const auto* b = v.as_bool();
    if (!b) return fail<bool>(value_type_error(v, kExpectBool));
    return *b;
}

template <class T, class F>
Expected<std::vector<T>, Error> value_list(const json::Value& v, F read_element) {
    const auto* a = v.as_array();
    if (!a) return fail<std::vector<T>>(value_type_error(v, kExpectSequence));
    std::vector<T> items;
    items.reserve(a->size());
    for (const auto& element : *a) {
        auto item = read_element(element);
        if (!item) return fail<std::vector<T>>(std::move(item).error());
        // For monthly this cast narrows from 64 to 32 bits, which is lossless because the element
        // reader has already applied the 32-bit limit.
        items.push_back(static_cast<T>(std::move(*item)));
    }
    return items;
}

template <class T, class U>
Expected<void, Error> value_assign(T& slot, Expected<U, Error> v) {
    if (!v) return unexpected(std::move(v).error());
    slot = static_cast<T>(std::move(*v));
    return {};
}

// Null is tested on the value itself, before read is called, and clears the slot just as the text
// reader does.
template <class T, class F>
Expected<void, Error> value_assign_optional(std::optional<T>& slot, const json::Value& v, F read) {
    if (v.is_null()) {
        slot.reset();
        return {};
    }
    auto r = read(v);
    if (!r) return unexpected(std::move(r).error());
    slot = static_cast<T>(std::move(*r));
    return {};
}

Expected<FileTargets, Error> value_file_targets(const json::Value& v) {
    const auto* a = v.as_array();
    if (!a) return fail<FileTargets>(value_type_error(v, kExpectSequence));
    FileTargets targets;
    targets.reserve(a->size());
    for (const auto& element : *a) {
        // Looks at the element's string in place, where value_string would return a copy of it for
        // each entry.
        const auto* s = element.as_string();
        if (!s) return fail<FileTargets>(value_type_error(element, kExpectPath));
        targets.push_back_text(*s);
    }
    return targets;
}

// The same field numbers and rules as TextFields::field, written for a parsed value. A change to
// one switch has to be made in the other, or the settings file and the settings page would accept
// different records.
Expected<void, Error> value_field(std::size_t k, const json::Value& v, AppConfig& c) {
    // Being constexpr, it can be used inside the u32 lambda without a capture.
    constexpr auto u32_max = std::numeric_limits<std::uint32_t>::max();
    auto text = [](const json::Value& e) { return value_string(e, kExpectString); };
    auto u32 = [](const json::Value& e) { return value_unsigned(e, u32_max, kExpectU32); };
    auto path = [](const json::Value& e) -> Expected<std::filesystem::path, Error> {
        auto s = value_string(e, kExpectPath);
        if (!s) return fail<std::filesystem::path>(std::move(s).error());
        return platform::path_from_utf8(*s);
    };
    switch (k) {
        case 0: return value_assign(c.interval, value_unsigned(v, std::numeric_limits<std::uint64_t>::max(), kExpectU64));
        case 1: return value_assign_optional(c.startDt, v, text);
        case 2: return value_assign_optional(c.endDt, v, text);
        case 3: return value_assign_optional(c.weekly, v, [&](const json::Value& e) { return value_list<std::string>(e, text); });
        case 4: return value_assign_optional(c.monthly, v, [&](const json::Value& e) { return value_list<std::uint32_t>(e, u32); });
        case 5: return value_assign_optional(c.defaultWallpaperPath, v, path);
        case 6: return value_assign(c.fileTargets, value_file_targets(v));
        case 7: return value_assign(c.random, value_bool(v));
        case 8: return value_assign_optional(c.windowWidth, v, u32);
        case 9: return value_assign_optional(c.windowHeight, v, u32);
        case 10: return value_assign_optional(c.windowMinimized, v, value_bool);
    }
    return {};
}

// ----------------------------------------------------------------- writing --

// Streams the record's members in declaration order. A path that is not
// valid text stops it; what was written so far is then thrown away by the
// caller.
Expected<void, std::string> emit_config(const AppConfig& c, json::Writer& w) {
    // An absent optional is written as null, not left out, so the output has all eleven keys. Both
    // readers turn that null back into an absent field.
    auto opt_text = [&](const std::optional<std::string>& s) { s ? w.string(*s) : w.null(); };
    auto opt_u32 = [&](const std::optional<std::uint32_t>& u) { u ? w.unsigned_integer(*u) : w.null(); };
    // Writes nothing when the path cannot be converted and answers false. The key is then already
    // out without a value, so the caller has to stop at once.
    auto path = [&](const std::filesystem::path& p) {
        const auto text = platform::path_to_utf8(p);
        if (text) w.string(*text);
        return text.has_value();
    };
    const auto invalid_path = [] { return unexpected(std::string(kInvalidPathText)); };

    w.begin_object();
    w.key("interval");
    w.unsigned_integer(c.interval);
    w.key("startDt");
    opt_text(c.startDt);
    w.key("endDt");
    opt_text(c.endDt);
    w.key("weekly");
    if (c.weekly) {
        w.begin_array();
        for (const auto& d : *c.weekly) w.string(d);
        w.end_array();
    } else {
        w.null();
    }
    w.key("monthly");
    if (c.monthly) {
        w.begin_array();
        for (auto d : *c.monthly) w.unsigned_integer(d);
        w.end_array();
    } else {
        w.null();
    }
    w.key("defaultWallpaperPath");
    if (!c.defaultWallpaperPath) {
        w.null();
    } else if (!path(*c.defaultWallpaperPath)) {
        return invalid_path();
    }
    w.key("fileTargets");
    w.begin_array();
    // Scratch space for native_as_utf8, kept outside the loop so one string serves all entries.
    std::string converted;
    for (std::size_t i = 0; i < c.fileTargets.size(); ++i) {
        // Straight from the list's block where the native text is UTF-8.
        const auto text = platform::native_as_utf8(c.fileTargets.native(i), converted);
        if (!text) return invalid_path();
        w.string(*text);
    }
    w.end_array();
    w.key("random");
    w.boolean(c.random);
    w.key("windowWidth");
    opt_u32(c.windowWidth);
    w.key("windowHeight");
    opt_u32(c.windowHeight);
    w.key("windowMinimized");
    c.windowMinimized ? w.boolean(*c.windowMinimized) : w.null();
    w.end_object();
    return {};
}

}  // namespace

// The defaults are the member initialisers of AppConfig: interval 60, random true, no file
// targets, and the optional fields absent.
AppConfig default_app_config() { return AppConfig{}; }

// The first character after whitespace selects the form. Its bracket is eaten here, as both form
// readers require; anything else is a type error. What follows the record is not looked at, so the
// caller can go on reading from there.
Expected<AppConfig, Error> deserialize_app_config(Reader& reader) {
    const auto p = reader.skip_whitespace();
    if (!p) return fail<AppConfig>(reader.peek_error(msg::eof_value));
    if (*p == '{') {
        reader.eat();
        return read_object_form(reader);
    }
    if (*p == '[') {
        reader.eat();
        return read_array_form(reader);
    }
    return fail<AppConfig>(reader.peek_invalid_type(kExpectRecord));
}

Expected<AppConfig, Error> parse_app_config(std::string_view text) {
    Reader reader(text);
    auto config = deserialize_app_config(reader);
    if (!config) return config;
    // Refuses anything but whitespace after the record, which deserialize_app_config leaves
    // unchecked.
    if (auto end = reader.end(); !end) return fail<AppConfig>(end.error());
    return config;
}

Expected<AppConfig, Error> app_config_from_json_value(const json::Value& value) {
    AppConfig config = default_app_config();
    if (const auto* object = value.as_object()) {
        // A parsed object holds each key once, so no duplicate can arise.
        for (const auto& member : object->members()) {
            const int k = field_index(member.key);
            if (k < 0) continue;
            if (auto ok = value_field(static_cast<std::size_t>(k), member.value, config); !ok) {
                return fail<AppConfig>(ok.error());
            }
        }
        return config;
    }
    if (const auto* array = value.as_array()) {
        // The elements that have a field are read before the length is judged, so in an array of
        // 12 with a bad second element the bad element is the error told. With 12 good ones it is
        // "invalid length 12, expected fewer elements in array".
        const std::size_t n = std::min(array->size(), kFieldCount);
        for (std::size_t k = 0; k < n; ++k) {
            if (auto ok = value_field(k, (*array)[k], config); !ok) return fail<AppConfig>(ok.error());
        }
        if (array->size() > kFieldCount) {
            return fail<AppConfig>(
                {"invalid length " + std::to_string(array->size()) + ", expected fewer elements in array",
                 std::nullopt});
        }
        return config;
    }
    return fail<AppConfig>(value_type_error(value, kExpectRecord));
}

Expected<void, std::string> write_app_config_pretty(const AppConfig& config, json::Writer& writer) {
    return emit_config(config, writer);
}

Expected<std::string, std::string> config_to_pretty_json(const AppConfig& config) {
    std::string text;
    // Only a size guess to save reallocations, with 64 bytes for each file target: 10 targets
    // reserve 896 bytes. Longer text still grows as needed.
    text.reserve(256 + config.fileTargets.size() * 64);
    auto writer = json::Writer::pretty(text, "  ");
    if (auto ok = write_app_config_pretty(config, writer); !ok) return unexpected(ok.error());
    return text;
}

Expected<json::Value, std::string> app_config_to_value(const AppConfig& config) {
    // The value is read back from the compact text, so the answer and the
    // file come from one writer and cannot disagree on a member.
    std::string text;
    auto writer = json::Writer::compact(text);
    // A path that cannot be written ends the work here, so the incomplete text never reaches the
    // parser.
    if (auto ok = emit_config(config, writer); !ok) return unexpected(ok.error());
    auto value = json::parse(text);
    return std::move(value).value();
}

}  // namespace kelvane
