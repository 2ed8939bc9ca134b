#include "platform/wallpaper/desktop_background.hpp"
#include "platform/wallpaper/settings_thread.hpp"

#include <cstring>
#include <memory>
#include <string>

// GNOME keeps its background as a file:// URI in GSettings. The one key read
// and set is the one the desktop shows: the dark variant while the desktop
// prefers the dark style (and the schema has that key), the plain one
// otherwise. Everything here runs on the settings thread.

namespace kelvane::platform {

namespace {

constexpr const char* background_schema_id = "org.gnome.desktop.background";
constexpr const char* interface_schema_id = "org.gnome.desktop.interface";
constexpr const char* light_key = "picture-uri";
constexpr const char* dark_key = "picture-uri-dark";

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref>;

struct SchemaUnref {
    void operator()(GSettingsSchema* schema) const { g_settings_schema_unref(schema); }
};
using SchemaPtr = std::unique_ptr<GSettingsSchema, SchemaUnref>;

struct Free {
    void operator()(gpointer p) const { g_free(p); }
};
using GText = std::unique_ptr<gchar, Free>;

// Looks a schema up without ever letting GLib abort: g_settings_new on a
// schema that is not installed ends the process.
SchemaPtr lookup_schema(const char* id) {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (source == nullptr) return nullptr;
    return SchemaPtr(g_settings_schema_source_lookup(source, id, TRUE));
}

bool has_string_key(GSettingsSchema* schema, const char* key) {
    if (schema == nullptr || !g_settings_schema_has_key(schema, key)) return false;
    GSettingsSchemaKey* schema_key = g_settings_schema_get_key(schema, key);
    const bool is_string =
        g_variant_type_equal(g_settings_schema_key_get_value_type(schema_key), G_VARIANT_TYPE_STRING);
    g_settings_schema_key_unref(schema_key);
    return is_string;
}

// A backend that keeps values only in memory (GLib's fallback when no real
// one is available) or drops them would report a set as done while storing
// nothing.
bool stores_nothing(GSettingsBackend* backend) {
    const char* name = G_OBJECT_TYPE_NAME(backend);
    return std::strcmp(name, "GMemorySettingsBackend") == 0 || std::strcmp(name, "GNullSettingsBackend") == 0;
}

// The settings objects, made once on the settings thread and kept there.
struct Background {
    ObjectPtr<GSettings> background;
    ObjectPtr<GSettings> interface;  // null without a colour-scheme key
    bool has_dark_key = false;

    const char* shown_key() const {
        if (!has_dark_key || !interface) return light_key;
        GText scheme(g_settings_get_string(interface.get(), "color-scheme"));
        return std::strcmp(scheme.get(), "prefer-dark") == 0 ? dark_key : light_key;
    }
};

// Touched on the settings thread only.
Background* background_settings = nullptr;

Expected<Background*, std::string> find_background(GSettingsBackend* backend) {
    if (background_settings != nullptr) return background_settings;
    SchemaPtr schema = lookup_schema(background_schema_id);
    if (!has_string_key(schema.get(), light_key)) {
        return unexpected(std::string("The desktop background settings (") + background_schema_id +
                          ") are not installed.");
    }
    if (backend == nullptr || stores_nothing(backend)) {
        return unexpected(std::string("The desktop settings are kept in memory only, so a wallpaper would not be stored."));
    }
    auto made = std::make_unique<Background>();
    made->background.reset(g_settings_new_full(schema.get(), backend, nullptr));
    made->has_dark_key = has_string_key(schema.get(), dark_key);
    SchemaPtr interface_schema = lookup_schema(interface_schema_id);
    if (has_string_key(interface_schema.get(), "color-scheme")) {
        made->interface.reset(g_settings_new_full(interface_schema.get(), backend, nullptr));
    }
    background_settings = made.release();
    return background_settings;
}

Expected<std::string, std::string> read_setting(GSettingsBackend* backend) {
    Expected<Background*, std::string> found = find_background(backend);
    if (!found) return unexpected(found.error());
    GText uri(g_settings_get_string((*found)->background.get(), (*found)->shown_key()));
    return std::string(uri.get());
}

Expected<void, std::string> write_setting(GSettingsBackend* backend, const std::string& setting) {
    Expected<Background*, std::string> found = find_background(backend);
    if (!found) return unexpected(found.error());
    GSettings* settings = (*found)->background.get();
    const char* key = (*found)->shown_key();
    if (!g_settings_is_writable(settings, key) || !g_settings_set_string(settings, key, setting.c_str())) {
        return unexpected(std::string("The desktop background setting cannot be changed."));
    }
    // The value is to be stored when the call returns, not some time later.
    if (auto* sync = G_SETTINGS_BACKEND_GET_CLASS(backend)->sync) sync(backend);
    // A backend may accept the value and then fail to store it (dconf with no
    // session bus to reach its service), taking the value back; only a value
    // that is still there once the writes are done counts as set.
    GText stored(g_settings_get_string(settings, key));
    if (setting != stored.get()) return unexpected(std::string("The desktop background setting could not be stored."));
    return {};
}

}  // namespace

DesktopBackground gnome_background() {
    DesktopBackground desktop;
    desktop.read = [] { return on_settings_thread<std::string>(read_setting); };
    desktop.write = [](const std::string& setting) {
        return on_settings_thread<void>(
            [setting](GSettingsBackend* backend) { return write_setting(backend, setting); });
    };
    desktop.file_of = local_file_of_uri;
    desktop.setting_for = uri_of_local_file;
    return desktop;
}

}  // namespace kelvane::platform
