#pragma once

// One Linux desktop's own background setting, in the desktop's own terms: a
// setting text (a file URI, a plain path, ...) read and written as a whole.
// The wallpaper backend of Linux (wallpaper_linux.cpp) turns paths into
// setting texts and back, checks the files, and puts the start-up setting
// back as it was read.

#include "base/expected.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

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
// A setting that is a plain absolute path in UTF-8, and the path as its own
// setting; nothing either way for a text that is not UTF-8.
std::optional<std::string> local_file_of_path(const std::string& setting);
std::optional<std::string> path_of_local_file(const std::string& path);

// Each desktop's own setting. GNOME and its family, Cinnamon and MATE keep
// theirs in GSettings; Xfce in its settings service (Xfconf); KDE Plasma
// behind its shell's scripting interface.
DesktopBackground gnome_background();
DesktopBackground cinnamon_background();
DesktopBackground mate_background();
DesktopBackground xfce_background();
DesktopBackground plasma_background();

enum class LinuxDesktop { gnome, cinnamon, mate, xfce, plasma };

// The desktop named by XDG_CURRENT_DESKTOP (a colon-separated list, the
// first entry known here winning); GNOME's setting when it names none.
LinuxDesktop desktop_named_by(std::string_view current_desktop);

}  // namespace kelvane::platform
