#pragma once

// The scripts the wallpaper sends to KDE Plasma's shell. A path goes into a
// script only as a string literal, escaped so that no character of it can
// end the literal or change what the script does.

#include <string>
#include <string_view>

namespace kelvane::platform {

// The text as a JavaScript string literal in double quotes.
std::string js_string_literal(std::string_view text);

// Prints, as a JSON list of strings, the image of every desktop's
// org.kde.image wallpaper.
std::string plasma_read_script();

// Makes every desktop show the org.kde.image wallpaper with this image.
std::string plasma_write_script(std::string_view image);

}  // namespace kelvane::platform
