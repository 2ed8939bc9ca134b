#include "platform/wallpaper/desktop_background.hpp"
#include "platform/wallpaper/session_bus.hpp"

#include <map>
#include <string>
#include <string_view>

// Xfce keeps a backdrop per screen, monitor and workspace in the
// xfce4-desktop channel of its settings service, each image a plain path.
// Every one of them is set, so that the wallpaper shows on every monitor and
// workspace as on Windows; the read takes the first in name order.

namespace kelvane::platform {

namespace {

constexpr SessionService xfconf{"Xfce's settings service", "org.xfce.Xfconf", "/org/xfce/Xfconf", "org.xfce.Xfconf"};
constexpr const char* channel = "xfce4-desktop";

// /backdrop/screen<S>/monitor<M>/workspace<W>/last-image
bool is_backdrop_image(std::string_view name) {
    const std::string_view parts[] = {"/backdrop/screen", "/monitor", "/workspace"};
    for (const std::string_view part : parts) {
        if (!name.starts_with(part)) return false;
        name.remove_prefix(part.size());
        const auto end = name.find('/');
        if (end == std::string_view::npos) return false;
        name.remove_prefix(end);
    }
    return name == "/last-image";
}

// The service's answer while there is no /backdrop yet. Told by the error's
// name: its message is in the user's language.
bool names_nothing_stored(const SessionFailure& failure) {
    return failure.error_name == "org.xfce.Xfconf.Error.PropertyNotFound" ||
           failure.error_name == "org.xfce.Xfconf.Error.ChannelNotFound";
}

// The backdrop images there are now and the path each holds, in name order.
// A backdrop that holds no text is none.
Expected<std::map<std::string, std::string>, std::string> backdrop_images() {
    Expected<VariantPtr, SessionFailure> reply = call_session_service(
        xfconf, "GetAllProperties", g_variant_new("(ss)", channel, "/backdrop"), G_VARIANT_TYPE("(a{sv})"));
    std::map<std::string, std::string> images;
    if (reply) {
        GVariantIter* entries = nullptr;
        g_variant_get(reply->get(), "(a{sv})", &entries);
        const gchar* name = nullptr;
        GVariant* value = nullptr;
        while (g_variant_iter_loop(entries, "{&sv}", &name, &value)) {
            if (is_backdrop_image(name) && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
                images.emplace(name, g_variant_get_string(value, nullptr));
            }
        }
        g_variant_iter_free(entries);
    } else if (!names_nothing_stored(reply.error())) {
        return unexpected(reply.error().text);
    }
    if (images.empty()) {
        return unexpected(std::string("Xfce's desktop has no backdrop settings (") + channel +
                          " /backdrop/screen*/monitor*/workspace*/last-image): xfdesktop has not run.");
    }
    return images;
}

Expected<std::string, std::string> read_setting() {
    Expected<std::map<std::string, std::string>, std::string> images = backdrop_images();
    if (!images) return unexpected(images.error());
    return images->begin()->second;
}

Expected<void, std::string> write_setting(const std::string& setting) {
    Expected<std::map<std::string, std::string>, std::string> images = backdrop_images();
    if (!images) return unexpected(images.error());
    for (const auto& [name, image] : *images) {
        Expected<VariantPtr, SessionFailure> done = call_session_service(
            xfconf, "SetProperty", g_variant_new("(ssv)", channel, name.c_str(), g_variant_new_string(setting.c_str())),
            nullptr);
        if (!done) return unexpected(done.error().text);
    }
    Expected<std::map<std::string, std::string>, std::string> stored = backdrop_images();
    if (!stored) return unexpected(stored.error());
    for (const auto& [name, image] : *images) {
        const auto kept = stored->find(name);
        if (kept == stored->end() || kept->second != setting) {
            return unexpected("Xfce's settings service did not keep the backdrop " + name + ".");
        }
    }
    return {};
}

}  // namespace

DesktopBackground xfce_background() {
    DesktopBackground desktop;
    desktop.read = read_setting;
    desktop.write = write_setting;
    desktop.file_of = local_file_of_path;
    desktop.setting_for = path_of_local_file;
    return desktop;
}

}  // namespace kelvane::platform
