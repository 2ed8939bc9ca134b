#include "platform/wallpaper/system_parameters.hpp"

#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gio.h>
#include <gio/gsettingsbackend.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

// The Linux desktop keeps its background as a file:// URI in GSettings. The
// one key read and set is the one the desktop shows: the dark variant while
// the desktop prefers the dark style (and the schema has that key), the
// plain one otherwise.

namespace kelvane::platform {

namespace {

thread_local std::uint32_t last_error_code = 0;

int fail(std::uint32_t code) {
    last_error_code = code;
    return 0;
}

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
using GUnits = std::unique_ptr<gunichar2, Free>;

struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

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

// The calls run on the rotation task's worker thread while the main thread
// may be blocked on a lock that task holds, so nothing here may wait for the
// main loop. Settings objects made while this is in place queue their change
// notifications on a context of their own instead of the main loop's; what
// they queued is dispatched (to no handler) and dropped before the call
// returns.
class PrivateMainContext {
public:
    PrivateMainContext() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_); }
    ~PrivateMainContext() {
        while (g_main_context_iteration(context_, FALSE)) {
        }
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }
    PrivateMainContext(const PrivateMainContext&) = delete;
    PrivateMainContext& operator=(const PrivateMainContext&) = delete;

private:
    GMainContext* context_;
};

// Everything one call needs: the background schema, the backend and the key
// the desktop shows. Fails with an error code when there is nothing to talk to.
struct Background {
    SchemaPtr schema;
    ObjectPtr<GSettingsBackend> backend;
    const char* key = light_key;
};

std::uint32_t find_background(Background& out) {
    out.schema = lookup_schema(background_schema_id);
    if (!has_string_key(out.schema.get(), light_key)) return error_schema_missing;
    // The default backend lives for the whole process; taking it before the
    // private context is pushed keeps its own sources (a keyfile monitor, for
    // one) on the main loop, where they belong.
    out.backend.reset(g_settings_backend_get_default());
    if (out.backend == nullptr || stores_nothing(out.backend.get())) return error_settings_not_stored;
    return 0;
}

// Call with the private context pushed.
const char* shown_key(const Background& background) {
    if (!has_string_key(background.schema.get(), dark_key)) return light_key;
    SchemaPtr interface_schema = lookup_schema(interface_schema_id);
    if (!has_string_key(interface_schema.get(), "color-scheme")) return light_key;
    ObjectPtr<GSettings> interface_settings(
        g_settings_new_full(interface_schema.get(), background.backend.get(), nullptr));
    GText scheme(g_settings_get_string(interface_settings.get(), "color-scheme"));
    return std::strcmp(scheme.get(), "prefer-dark") == 0 ? dark_key : light_key;
}

int read_wallpaper(char16_t* buffer, std::uint32_t units) {
    if (buffer == nullptr || units == 0) return fail(error_invalid_parameter);
    Background background;
    if (const std::uint32_t code = find_background(background); code != 0) return fail(code);

    GText uri;
    {
        PrivateMainContext context;
        const char* key = shown_key(background);
        ObjectPtr<GSettings> settings(g_settings_new_full(background.schema.get(), background.backend.get(), nullptr));
        uri.reset(g_settings_get_string(settings.get(), key));
    }
    if (uri.get()[0] == '\0') {
        buffer[0] = 0;
        return 1;
    }

    gchar* host_raw = nullptr;
    GError* error_raw = nullptr;
    GText filename(g_filename_from_uri(uri.get(), &host_raw, &error_raw));
    GText host(host_raw);
    ErrorPtr error(error_raw);
    if (filename == nullptr || (host != nullptr && std::strcmp(host.get(), "localhost") != 0)) {
        return fail(error_not_local_file);
    }
    if (!g_utf8_validate(filename.get(), -1, nullptr)) return fail(error_path_not_utf8);

    glong written = 0;
    GUnits text(g_utf8_to_utf16(filename.get(), -1, nullptr, &written, nullptr));
    if (text == nullptr) return fail(error_path_not_utf8);
    // The path and its terminating 0 must fit whole: a cut path would name
    // another file.
    if (static_cast<unsigned long>(written) >= units) return fail(error_path_too_long);
    for (glong i = 0; i < written; ++i) buffer[i] = static_cast<char16_t>(text.get()[i]);
    buffer[written] = 0;
    return 1;
}

// Whether the path names a file this process can open for reading. Opening
// does not block on a FIFO, and a folder is no file.
bool names_readable_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    ::close(fd);
    return regular;
}

int set_wallpaper(const char16_t* buffer) {
    if (buffer == nullptr) return fail(error_invalid_parameter);
    glong units = 0;
    while (buffer[units] != 0) ++units;

    std::string uri;
    if (units > 0) {
        static_assert(sizeof(gunichar2) == sizeof(char16_t));
        GText utf8(g_utf16_to_utf8(reinterpret_cast<const gunichar2*>(buffer), units, nullptr, nullptr, nullptr));
        if (utf8 == nullptr) return fail(error_invalid_parameter);
        std::error_code ec;
        const std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(utf8.get()), ec);
        if (ec) return fail(error_file_not_found);
        if (!names_readable_file(absolute.native())) return fail(error_file_not_found);
        GText file_uri(g_filename_to_uri(absolute.c_str(), nullptr, nullptr));
        if (file_uri == nullptr) return fail(error_invalid_parameter);
        uri = file_uri.get();
    }

    Background background;
    if (const std::uint32_t code = find_background(background); code != 0) return fail(code);

    PrivateMainContext context;
    const char* key = shown_key(background);
    ObjectPtr<GSettings> settings(g_settings_new_full(background.schema.get(), background.backend.get(), nullptr));
    if (!g_settings_is_writable(settings.get(), key) || !g_settings_set_string(settings.get(), key, uri.c_str())) {
        return fail(error_setting_not_writable);
    }
    // The value is to be stored when the call returns, not some time later.
    g_settings_sync();
    // A backend may accept the value and then fail to store it (dconf with no
    // session bus to reach its service), taking the value back; only a value
    // that is still there once the writes are done counts as set.
    GText stored(g_settings_get_string(settings.get(), key));
    if (uri != stored.get()) return fail(error_store_failed);
    return 1;
}

}  // namespace

int system_parameters_info(std::uint32_t action, std::uint32_t parameter, void* buffer, std::uint32_t /*flags*/) {
    // The Linux setting is always stored for good, so the flags change nothing.
    switch (action) {
        case spi_getdeskwallpaper:
            return read_wallpaper(static_cast<char16_t*>(buffer), parameter);
        case spi_setdeskwallpaper:
            return set_wallpaper(static_cast<const char16_t*>(buffer));
        default:
            return fail(error_invalid_parameter);
    }
}

std::uint32_t last_error() { return last_error_code; }

std::optional<std::u16string> system_message(std::uint32_t code) {
    switch (code) {
        case error_file_not_found:
            return u"The file is missing or cannot be read.";
        case error_invalid_parameter:
            return u"The wallpaper request is not valid.";
        case error_schema_missing:
            return u"The desktop background settings (org.gnome.desktop.background) are not installed.";
        case error_settings_not_stored:
            return u"The desktop settings are kept in memory only, so a wallpaper would not be stored.";
        case error_setting_not_writable:
            return u"The desktop background setting cannot be changed.";
        case error_not_local_file:
            return u"The desktop background is not a local file.";
        case error_path_not_utf8:
            return u"The path of the desktop background is not valid UTF-8.";
        case error_path_too_long:
            return u"The path of the desktop background is longer than 259 UTF-16 units.";
        case error_store_failed:
            return u"The desktop background setting could not be stored.";
        case error_no_message:
            return u"There is no message for this error code.";
        default:
            last_error_code = error_no_message;
            return std::nullopt;
    }
}

}  // namespace kelvane::platform
