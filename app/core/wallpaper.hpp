#pragma once

// Reading and setting the desktop wallpaper. The two wrappers never fail
// towards their callers: a failure becomes one diagnostic line.

#include "app/core/expected.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kelvane {

struct WallpaperError {
    enum class Kind { system, text };
    Kind kind = Kind::system;
    std::int32_t code = 0;  // the system error code, for Kind::system
};

// "<message> (os error N)", or the fallbacks when no message can be had;
// "invalid utf-16: lone surrogate found" for a text error.
std::string display_text(const WallpaperError& error);

Expected<std::string, WallpaperError> get_desktop_wallpaper();
Expected<void, WallpaperError> set_desktop_wallpaper(std::string_view text);

// The wallpaper now shown (an empty path when none is set), or nothing after
// "failed to get current wallpaper: " and the error on the diagnostic stream.
std::optional<std::filesystem::path> current_wallpaper();

// Sets the wallpaper; on failure writes "failed to set wallpaper: " and the
// error, and returns as after a success.
void apply_wallpaper(const std::filesystem::path& path);

}  // namespace kelvane
