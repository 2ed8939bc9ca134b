#include "platform/wallpaper/desktop_background.hpp"
#include "platform/wallpaper/plasma_script.hpp"
#include "platform/wallpaper/session_bus.hpp"

#include "base/json.hpp"

#include <string>
#include <vector>

// KDE Plasma keeps the image of its org.kde.image wallpaper in each desktop's
// own configuration, reached through the shell's scripting interface. Every
// desktop (one per screen and activity) gets the image; the read takes the
// first desktop's. The setting text is the image's URL as Plasma stores it.

namespace kelvane::platform {

namespace {

constexpr SessionService plasma_shell{"KDE Plasma's shell", "org.kde.plasmashell", "/PlasmaShell",
                                      "org.kde.PlasmaShell"};

// What the scripts print back.
Expected<std::string, std::string> evaluate(const std::string& script) {
    Expected<VariantPtr, SessionFailure> reply = call_session_service(
        plasma_shell, "evaluateScript", g_variant_new("(s)", script.c_str()), G_VARIANT_TYPE("(s)"));
    if (!reply) return unexpected(reply.error().text);
    const gchar* printed = nullptr;
    g_variant_get(reply->get(), "(&s)", &printed);
    return std::string(printed);
}

// The image of every desktop, in the shell's order.
Expected<std::vector<std::string>, std::string> desktop_images() {
    Expected<std::string, std::string> printed = evaluate(plasma_read_script());
    if (!printed) return unexpected(printed.error());
    std::vector<std::string> images;
    const auto parsed = json::parse(*printed);
    const json::Array* list = parsed ? parsed->as_array() : nullptr;
    if (list != nullptr) {
        for (const json::Value& entry : *list) {
            if (entry.as_string() == nullptr) {
                list = nullptr;
                break;
            }
            images.push_back(*entry.as_string());
        }
    }
    if (list == nullptr) return unexpected("KDE Plasma's shell answered no list of images: " + printed->substr(0, 200));
    if (images.empty()) return unexpected(std::string("KDE Plasma's shell has no desktop to show a wallpaper on."));
    return images;
}

Expected<std::string, std::string> read_setting() {
    Expected<std::vector<std::string>, std::string> images = desktop_images();
    if (!images) return unexpected(images.error());
    return images->front();
}

Expected<void, std::string> write_setting(const std::string& setting) {
    if (Expected<std::string, std::string> done = evaluate(plasma_write_script(setting)); !done) {
        return unexpected(done.error());
    }
    Expected<std::vector<std::string>, std::string> images = desktop_images();
    if (!images) return unexpected(images.error());
    for (const std::string& image : *images) {
        if (image != setting) return unexpected(std::string("KDE Plasma's shell did not keep the wallpaper."));
    }
    return {};
}

}  // namespace

DesktopBackground plasma_background() {
    DesktopBackground desktop;
    desktop.read = read_setting;
    desktop.write = write_setting;
    desktop.file_of = [](const std::string& setting) {
        // Plasma takes a plain path as well as a URL.
        std::optional<std::string> path = local_file_of_uri(setting);
        return path ? path : local_file_of_path(setting);
    };
    desktop.setting_for = uri_of_local_file;
    return desktop;
}

}  // namespace kelvane::platform
