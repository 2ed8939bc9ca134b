#pragma once

// Conversions between paths and UTF-8 text. Native paths are bytes on POSIX
// and UTF-16 units on Windows; either may hold something that is not valid
// text, so the strict and the lossy form are separate functions.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kelvane::platform {

// A path's native text, as std::filesystem::path::native() holds it.
using NativeView = std::basic_string_view<std::filesystem::path::value_type>;

// The path as UTF-8, or nothing when it is not valid text (bytes that are not
// UTF-8 on POSIX, an unpaired surrogate on Windows).
std::optional<std::string> path_to_utf8(const std::filesystem::path& p);

// Whether a native path text is valid text, as path_to_utf8 would find,
// without making the text.
bool native_is_text(NativeView native);

// The path's text form: UTF-8 with each invalid part replaced by U+FFFD
// (on POSIX each maximal invalid byte sequence, on Windows each unpaired
// surrogate).
std::string path_text_form(const std::filesystem::path& p);

// The same two forms of a native text without making a path. Where the
// native text is UTF-8 already (POSIX, valid text) the answer is a view of
// it; otherwise the converted text is put in storage and the answer views
// that, so it lives as long as the shorter of the two.
std::optional<std::string_view> native_as_utf8(NativeView native, std::string& storage);
std::string_view native_text_form(NativeView native, std::string& storage);

// A path from UTF-8 text (always valid text, as the JSON reader gives it).
std::filesystem::path path_from_utf8(std::string_view text);
// Appends the native form of UTF-8 text to a native text.
void append_native_from_utf8(std::string_view text, std::filesystem::path::string_type& native);

// The encoding native paths are valid text in, as messages name it: "UTF-8"
// on POSIX, "UTF-16" on Windows.
std::string_view path_encoding_name();

}  // namespace kelvane::platform
