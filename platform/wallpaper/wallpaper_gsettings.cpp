#include "platform/wallpaper/desktop_background.hpp"
#include "platform/wallpaper/glib_handles.hpp"
#include "platform/wallpaper/settings_thread.hpp"

#include <cstring>
#include <memory>
#include <string>

// GNOME, Cinnamon and MATE keep their background in GSettings, each in a
// schema of its own: GNOME and Cinnamon as a file:// URI, MATE as a plain
// path. GNOME has a second key for the dark style; the one read and set is
// the one the desktop shows, the dark variant while the desktop prefers the
// dark style, the plain one otherwise. Everything here runs on the settings
// thread.

namespace kelvane::platform {

namespace {

// One desktop's background in GSettings.
struct BackgroundSchema {
    const char* label;  // for the messages: "The <label> background settings ..."
    const char* schema_id;
    const char* key;
    const char* dark_key;  // the key for the dark style, or null
    bool uri;              // a file URI, or else a plain path
};

constexpr BackgroundSchema gnome_schema{"desktop", "org.gnome.desktop.background", "picture-uri",
                                        "picture-uri-dark", true};
// Cinnamon's picture-options (how the image is fitted) is the user's own and
// stays as it is.
constexpr BackgroundSchema cinnamon_schema{"Cinnamon desktop", "org.cinnamon.desktop.background", "picture-uri",
                                           nullptr, true};
constexpr BackgroundSchema mate_schema{"MATE desktop", "org.mate.background", "picture-filename", nullptr, false};

constexpr const char* interface_schema_id = "org.gnome.desktop.interface";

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

// The settings objects of one desktop, made once on the settings thread and
// kept there.
struct Background {
    const BackgroundSchema* schema = nullptr;
    ObjectPtr<GSettings> background;
    ObjectPtr<GSettings> interface;  // null without a dark key or a colour-scheme key

    const char* shown_key() const {
        if (!interface) return schema->key;
        GText scheme(g_settings_get_string(interface.get(), "color-scheme"));
        return std::strcmp(scheme.get(), "prefer-dark") == 0 ? schema->dark_key : schema->key;
    }
};

Expected<Background*, std::string> find_background(const BackgroundSchema& wanted, GSettingsBackend* backend,
                                                   Background*& made) {
    if (made != nullptr) return made;
    SchemaPtr schema = lookup_schema(wanted.schema_id);
    if (!has_string_key(schema.get(), wanted.key)) {
        return unexpected(std::string("The ") + wanted.label + " background settings (" + wanted.schema_id +
                          ") are not installed.");
    }
    if (backend == nullptr || stores_nothing(backend)) {
        return unexpected(std::string("The desktop settings are kept in memory only, so a wallpaper would not be stored."));
    }
    // Never freed: a GSettings object is to go on the thread it was made on,
    // and the settings thread runs until the process ends. There is one per
    // process (the backend is chosen once).
    auto* background = new Background();
    background->schema = &wanted;
    background->background.reset(g_settings_new_full(schema.get(), backend, nullptr));
    SchemaPtr interface_schema = lookup_schema(interface_schema_id);
    if (wanted.dark_key != nullptr && has_string_key(schema.get(), wanted.dark_key) &&
        has_string_key(interface_schema.get(), "color-scheme")) {
        background->interface.reset(g_settings_new_full(interface_schema.get(), backend, nullptr));
    }
    made = background;
    return made;
}

Expected<std::string, std::string> read_setting(Background& background) {
    GText text(g_settings_get_string(background.background.get(), background.shown_key()));
    return std::string(text.get());
}

Expected<void, std::string> write_setting(Background& background, GSettingsBackend* backend,
                                          const std::string& setting) {
    GSettings* settings = background.background.get();
    const char* key = background.shown_key();
    if (!g_settings_is_writable(settings, key) || !g_settings_set_string(settings, key, setting.c_str())) {
        return unexpected(std::string("The ") + background.schema->label + " background setting cannot be changed.");
    }
    // The value is to be stored when the call returns, not some time later.
    if (auto* sync = G_SETTINGS_BACKEND_GET_CLASS(backend)->sync) sync(backend);
    // A backend may accept the value and then fail to store it (dconf with no
    // session bus to reach its service), taking the value back; only a value
    // that is still there once the writes are done counts as set.
    GText stored(g_settings_get_string(settings, key));
    if (setting != stored.get()) {
        return unexpected(std::string("The ") + background.schema->label + " background setting could not be stored.");
    }
    return {};
}

DesktopBackground gsettings_background(const BackgroundSchema& schema) {
    // The desktop's settings objects, made and used on the settings thread
    // only; what the callers share is the place that points at them.
    auto settings = std::make_shared<Background*>(nullptr);
    DesktopBackground desktop;
    desktop.read = [&schema, settings] {
        return on_settings_thread<std::string>(
            [&schema, settings](GSettingsBackend* backend) -> Expected<std::string, std::string> {
                Expected<Background*, std::string> found = find_background(schema, backend, *settings);
                if (!found) return unexpected(found.error());
                return read_setting(**found);
            });
    };
    desktop.write = [&schema, settings](const std::string& setting) {
        return on_settings_thread<void>(
            [&schema, settings, setting](GSettingsBackend* backend) -> Expected<void, std::string> {
                Expected<Background*, std::string> found = find_background(schema, backend, *settings);
                if (!found) return unexpected(found.error());
                return write_setting(**found, backend, setting);
            });
    };
    desktop.file_of = schema.uri ? local_file_of_uri : local_file_of_path;
    desktop.setting_for = schema.uri ? uri_of_local_file : path_of_local_file;
    return desktop;
}

}  // namespace

DesktopBackground gnome_background() { return gsettings_background(gnome_schema); }
DesktopBackground cinnamon_background() { return gsettings_background(cinnamon_schema); }
DesktopBackground mate_background() { return gsettings_background(mate_schema); }

}  // namespace kelvane::platform
