#pragma once

// One Linux desktop's own background setting, in the desktop's own terms: a
// setting text (a file URI, a plain path, ...) read and written as a whole.
// The wallpaper backend of Linux (wallpaper_linux.cpp) turns paths into
// setting texts and back, checks the files, and puts the start-up setting
// back as it was read.

#include "app/core/expected.hpp"

#include <functional>
#include <optional>
#include <string>

namespace kelvane::platform {

struct DesktopBackground {
    // The setting the desktop shows now, or the display text of the failure.
    std::function<Expected<std::string, std::string>()> read;
    // Stores the setting text; done only once the desktop holds it.
    std::function<Expected<void, std::string>(const std::string& setting)> write;
    // The path (UTF-8) of the local file a setting text names, if it names one.
    std::function<std::optional<std::string>(const std::string& setting)> file_of;
    // The setting text that names a local file, given its absolute path.
    std::function<std::optional<std::string>(const std::string& path)> setting_for;
};

// A file:// URI and the path of the local file it names (UTF-8), both ways;
// nothing for a URI of another host or scheme, or a name that is not UTF-8.
std::optional<std::string> local_file_of_uri(const std::string& uri);
std::optional<std::string> uri_of_local_file(const std::string& path);

// GNOME and its family: org.gnome.desktop.background through GSettings.
DesktopBackground gnome_background();

}  // namespace kelvane::platform
