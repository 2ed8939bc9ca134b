#pragma once

// Conversions between paths and UTF-8 text. Native paths are bytes on POSIX
// and UTF-16 units on Windows; either may hold something that is not valid
// text, so the strict and the lossy form are separate functions.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kelvane::platform {

// The path as UTF-8, or nothing when it is not valid text (bytes that are not
// UTF-8 on POSIX, an unpaired surrogate on Windows).
std::optional<std::string> path_to_utf8(const std::filesystem::path& p);

// Whether the path is valid text, as path_to_utf8 would find, without
// making the text.
bool path_is_text(const std::filesystem::path& p);

// The path's text form: UTF-8 with each invalid part replaced by U+FFFD
// (on POSIX each maximal invalid byte sequence, on Windows each unpaired
// surrogate).
std::string path_text_form(const std::filesystem::path& p);

// A path from UTF-8 text (always valid text, as the JSON reader gives it).
std::filesystem::path path_from_utf8(std::string_view text);

// The encoding native paths are valid text in, as messages name it: "UTF-8"
// on POSIX, "UTF-16" on Windows.
std::string_view path_encoding_name();

}  // namespace kelvane::platform
