/*
 * Native paths are bytes here, so nothing is re-encoded: the strict forms return the bytes
 * unchanged once is_valid_utf8 accepts them, and the text forms repair them through
 * replace_invalid_utf8.
 */
#include "platform/paths/path_text.hpp"

#include "base/utf8.hpp"

namespace kelvane::platform {

std::optional<std::string> path_to_utf8(const std::filesystem::path& p) {
    const std::string& bytes = p.native();
    if (!is_valid_utf8(bytes)) return std::nullopt;
    return bytes;
}

bool native_is_text(NativeView native) { return is_valid_utf8(native); }

std::string path_text_form(const std::filesystem::path& p) { return replace_invalid_utf8(p.native()); }

std::optional<std::string_view> native_as_utf8(NativeView native, std::string&) {
    if (!is_valid_utf8(native)) return std::nullopt;
    return native;
}

// Only invalid bytes touch storage; for valid ones it keeps its old content and the view points
// into the caller's text.
std::string_view native_text_form(NativeView native, std::string& storage) {
    if (is_valid_utf8(native)) return native;
    storage = replace_invalid_utf8(native);
    return storage;
}

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(std::string(text)); }

void append_native_from_utf8(std::string_view text, std::string& native) { native.append(text); }

std::string_view path_encoding_name() { return "UTF-8"; }

}  // namespace kelvane::platform
