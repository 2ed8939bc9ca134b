/*
 * Turns the page's dialog request into typed options, builds file-name patterns for the toolkit,
 * and shapes the chosen paths into the answer. The request is read from the outside in, and the
 * first member with a wrong type ends the parse with an error text, so no half-filled result gets
 * out. The functions share no state.
 */
#include "platform/shell/dialog_options.hpp"

#include "platform/paths/path_text.hpp"

namespace kelvane::shell {

namespace {

// A key that holds null looks the same as a missing one, so callers test one pointer for both.
const json::Value* member(const json::Object& object, std::string_view key) {
    const json::Value* value = object.find(key);
    return value && !value->is_null() ? value : nullptr;
}

// An absent flag reads as false; a value that is no boolean is refused, with the key named in the
// error, and not converted.
Expected<bool, std::string> read_flag(const json::Object& object, std::string_view key) {
    const json::Value* value = member(object, key);
    if (!value) return false;
    if (const bool* b = value->as_bool()) return *b;
    return unexpected("invalid dialog option `" + std::string(key) + "`: " +
                      json::invalid_type(json::describe_value(*value), "a boolean").to_string());
}

// Name and extensions are each optional and stay empty when absent. One bad extension refuses the
// whole filter.
Expected<DialogFilter, std::string> read_filter(const json::Value& value) {
    const json::Object* object = value.as_object();
    if (!object)
        return unexpected("invalid dialog filter: " +
                          json::invalid_type(json::describe_value(value), "an object").to_string());
    DialogFilter filter;
    if (const json::Value* name = member(*object, "name")) {
        const std::string* text = name->as_string();
        if (!text)
            return unexpected("invalid dialog filter name: " +
                              json::invalid_type(json::describe_value(*name), "a string").to_string());
        filter.name = *text;
    }
    if (const json::Value* extensions = member(*object, "extensions")) {
        const json::Array* list = extensions->as_array();
        if (!list)
            return unexpected("invalid dialog filter extensions: " +
                              json::invalid_type(json::describe_value(*extensions), "a sequence").to_string());
        for (const json::Value& extension : *list) {
            const std::string* text = extension.as_string();
            if (!text)
                return unexpected("invalid dialog filter extension: " +
                                  json::invalid_type(json::describe_value(extension), "a string").to_string());
            filter.extensions.push_back(*text);
        }
    }
    return filter;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

Expected<DialogOptions, std::string> parse_dialog_options(const json::Value& options) {
    DialogOptions result;
    if (options.is_null()) return result;
    const json::Object* object = options.as_object();
    if (!object)
        return unexpected("invalid dialog options: " +
                          json::invalid_type(json::describe_value(options), "an object").to_string());
    auto multiple = read_flag(*object, "multiple");
    if (!multiple) return unexpected(multiple.error());
    auto directory = read_flag(*object, "directory");
    if (!directory) return unexpected(directory.error());
    // Only its type is checked; the value is dropped, yet a malformed one still fails the request.
    auto recursive = read_flag(*object, "recursive");
    if (!recursive) return unexpected(recursive.error());
    result.multiple = *multiple;
    result.directory = *directory;
    if (const json::Value* filters = member(*object, "filters")) {
        const json::Array* list = filters->as_array();
        if (!list)
            return unexpected("invalid dialog option `filters`: " +
                              json::invalid_type(json::describe_value(*filters), "a sequence").to_string());
        for (const json::Value& entry : *list) {
            auto filter = read_filter(entry);
            if (!filter) return unexpected(filter.error());
            result.filters.push_back(std::move(*filter));
        }
    }
    return result;
}

std::string case_insensitive_pattern(std::string_view extension) {
    // Returned without "*.", which would leave out names that have no dot.
    if (extension == "*") return "*";
    std::string pattern = "*.";
    for (const char c : extension) {
        if (is_ascii_letter(c)) {
            // The two cases of an ASCII letter differ in bit 0x20 alone: J is 0x4a, setting the
            // bit gives 0x6a, j, and clearing it gives J again. Other characters must not get
            // here, since the bit means nothing for them.
            const char lower = static_cast<char>(c | 0x20);
            const char upper = static_cast<char>(lower & ~0x20);
            pattern += '[';
            pattern += lower;
            pattern += upper;
            pattern += ']';
        } else if (c == '*' || c == '?' || c == '[' || c == '\\') {
            // Inside brackets each of these stands for itself.
            pattern += '[';
            pattern += c;
            pattern += ']';
        } else {
            // Digits, for example, go in as they are: "mp3" gives "*.[mM][pP]3".
            pattern += c;
        }
    }
    return pattern;
}

json::Value dialog_answer(const std::vector<std::filesystem::path>& chosen, bool multiple) {
    // Tested before the flag, so a cancelled multiple choice gives null and not an empty list.
    if (chosen.empty()) return nullptr;
    if (!multiple) return json::Value(platform::path_text_form(chosen.front()));
    json::Array list;
    for (const auto& p : chosen) list.emplace_back(platform::path_text_form(p));
    return json::Value(std::move(list));
}

}  // namespace kelvane::shell
