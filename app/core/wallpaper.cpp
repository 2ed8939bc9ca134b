/*
 * Reads and sets the wallpaper through the layer that is active at the moment of the call. One
 * pair of functions returns a failure as text; the other pair calls the first and turns a failure
 * into a diagnostic line, so the restore at the end of the run goes on to the exit even when the
 * set fails.
 */
#include "app/core/wallpaper.hpp"

#include "app/core/wallpaper_layer.hpp"
#include "platform/console/diagnostics.hpp"
#include "platform/paths/path_text.hpp"

namespace kelvane {

Expected<std::string, std::string> get_desktop_wallpaper() { return active_wallpaper_layer().get(); }

Expected<void, std::string> set_desktop_wallpaper(std::string_view text) {
    // The system would see the text only up to the NUL, and so show another
    // file than the one named.
    if (text.find('\0') != std::string_view::npos) {
        return unexpected(std::string("The path holds a NUL character, so it names no file."));
    }
    return active_wallpaper_layer().set(text);
}

std::optional<std::filesystem::path> current_wallpaper() {
    Expected<std::string, std::string> text = get_desktop_wallpaper();
    if (!text) {
        platform::write_diagnostic_line("failed to get current wallpaper: " + text.error());
        return std::nullopt;
    }
    // An empty path means no wallpaper is set, while nullopt means the read failed.
    return platform::path_from_utf8(*text);
}

void apply_wallpaper(const std::filesystem::path& path) {
    const Expected<void, std::string> result = set_desktop_wallpaper(platform::path_text_form(path));
    if (!result) platform::write_diagnostic_line("failed to set wallpaper: " + result.error());
}

}  // namespace kelvane
