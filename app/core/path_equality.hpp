#pragma once

// Path equality by components, as the rotation uses it to find a path in the
// list: prefixes and separators are normalised, names compare byte for byte,
// and the file system is never consulted.

#include <filesystem>
#include <string_view>

namespace kelvane {

enum class PathStyle { windows, posix };

// a and b as UTF-8 text (the text form of a path), compared by the rules of
// the given platform style.
bool paths_equal(std::string_view a, std::string_view b, PathStyle style);

// The native style of this platform.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace kelvane
