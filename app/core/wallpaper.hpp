#pragma once

// Reading and setting the desktop wallpaper. The two wrappers never fail
// towards their callers: a failure becomes one diagnostic line.

#include "base/expected.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kelvane {

// The wallpaper text now set, or the display text of the failure.
Expected<std::string, std::string> get_desktop_wallpaper();
// Sets the wallpaper to the text, or gives the display text of the failure.
Expected<void, std::string> set_desktop_wallpaper(std::string_view text);

// The wallpaper now shown (an empty path when none is set), or nothing after
// "failed to get current wallpaper: " and the error on the diagnostic stream.
std::optional<std::filesystem::path> current_wallpaper();

// Sets the wallpaper; on failure writes "failed to set wallpaper: " and the
// error, and returns as after a success.
void apply_wallpaper(const std::filesystem::path& path);

}  // namespace kelvane
