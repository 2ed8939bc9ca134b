#pragma once

// The desktop wallpaper setting as the program reaches it: one read and one
// set of a path text. Each platform and desktop keeps the setting its own
// way (the system-parameters call on Windows, the running desktop's own
// setting on Linux); a backend hides that and answers failures with their
// display texts.

#include "base/expected.hpp"

#include <functional>
#include <string>
#include <string_view>

namespace kelvane::platform {

struct WallpaperBackend {
    // The wallpaper now set, as UTF-8 text (empty when none is set), or the
    // display text of the failure.
    std::function<Expected<std::string, std::string>()> get;
    // Sets the wallpaper to the path the UTF-8 text names (the empty text:
    // no wallpaper), or gives the display text of the failure.
    std::function<Expected<void, std::string>(std::string_view text)> set;
};

// The backend of the system, and on Linux of the desktop the process runs
// on, chosen once for the whole run.
const WallpaperBackend& system_wallpaper_backend();

}  // namespace kelvane::platform
