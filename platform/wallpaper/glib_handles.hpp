/*
 * Ties GLib values to std::unique_ptr through stateless deleters that call the matching release
 * function, so leaving a scope early still frees them.
 */
#pragma once

// Owning handles of the GLib and GIO values the wallpaper backends use.

#include <gio/gio.h>

#include <memory>

namespace kelvane::platform {

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using ObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFree {
    void operator()(gpointer p) const { g_free(p); }
};
using GText = std::unique_ptr<gchar, GFree>;

// unique_ptr never calls this for null, so an unset error needs no check.
struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

// Gives up one reference, so a variant that is only borrowed must not be wrapped.
struct GVariantUnref {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
using VariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

struct GSettingsSchemaUnref {
    void operator()(GSettingsSchema* schema) const { g_settings_schema_unref(schema); }
};
using SchemaPtr = std::unique_ptr<GSettingsSchema, GSettingsSchemaUnref>;

}  // namespace kelvane::platform
