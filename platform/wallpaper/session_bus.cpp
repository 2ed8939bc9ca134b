/*
 * Makes one blocking method call on the session bus and turns a failure into a display line naming
 * the service. Connecting comes first, then the call; a reply returns at once, and otherwise the
 * GLib error is sorted into an absent service or a failed call.
 */
#include "platform/wallpaper/session_bus.hpp"

namespace kelvane::platform {

namespace {

// A desktop service answers in milliseconds; this only bounds one that hangs.
constexpr int kCallTimeoutMs = 5000;

std::string service_text(const SessionService& service) {
    return std::string(service.label) + " (" + service.bus_name + ")";
}

}  // namespace

Expected<VariantPtr, SessionFailure> call_session_service(const SessionService& service, const char* method,
                                                          GVariant* parameters, const GVariantType* reply_type) {
    // Sinking before anything can fail gives this function its own reference, so the return
    // without a bus releases the parameters too.
    if (parameters != nullptr) g_variant_ref_sink(parameters);
    const VariantPtr held(parameters);
    GError* raw = nullptr;
    ObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    ErrorPtr error(raw);
    if (bus == nullptr) {
        return unexpected(SessionFailure{"There is no session bus to reach " + service_text(service) + ": " +
                                             (error ? error->message : "no address"),
                                         {}});
    }
    raw = nullptr;
    VariantPtr reply(g_dbus_connection_call_sync(bus.get(), service.bus_name, service.object_path, service.interface,
                                                 method, parameters, reply_type, G_DBUS_CALL_FLAGS_NONE,
                                                 kCallTimeoutMs, nullptr, &raw));
    error.reset(raw);
    if (reply != nullptr) return reply;
    std::string error_name;
    // Only errors sent over the bus carry a name; a local one, such as the timeout, leaves
    // error_name empty.
    if (error && g_dbus_error_is_remote_error(error.get())) {
        GText name(g_dbus_error_get_remote_error(error.get()));
        error_name = name.get();
        if (error_name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
            error_name == "org.freedesktop.DBus.Error.NameHasNoOwner") {
            return unexpected(SessionFailure{service_text(service) + " is not on the session bus.", error_name});
        }
        // Cuts the "GDBus.Error:<name>: " prefix from the message. The name must be read before
        // this, as GLib may parse it from that prefix.
        g_dbus_error_strip_remote_error(error.get());
    }
    return unexpected(
        SessionFailure{service_text(service) + " failed: " + (error ? error->message : "no reply"), error_name});
}

}  // namespace kelvane::platform
