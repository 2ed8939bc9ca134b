#pragma once

// UTF-8 helpers shared by the JSON module and the path text forms.

#include <cstddef>
#include <string>
#include <string_view>

namespace kelvane {

bool is_valid_utf8(std::string_view s);

// Appends one code point (surrogates included, encoded as three bytes: only
// callers that already know the value is a scalar use this for text).
void append_utf8(std::string& out, char32_t cp);

// Replaces each maximal invalid subsequence with one U+FFFD, the usual
// Unicode practice for lossy decoding.
std::string replace_invalid_utf8(std::string_view s);

}  // namespace kelvane
