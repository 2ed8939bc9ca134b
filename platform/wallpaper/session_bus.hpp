#pragma once

// One method call on the session bus, for the desktops whose background
// lives behind a service of their own (Xfce's settings service, KDE Plasma's
// shell). A failure is a line that names the service: the desktop the user
// runs is named, and so is what is missing.

#include "base/expected.hpp"

#include "platform/wallpaper/glib_handles.hpp"

#include <string>

namespace kelvane::platform {

struct SessionService {
    const char* label;     // "Xfce's settings service"
    const char* bus_name;  // "org.xfce.Xfconf"
    const char* object_path;
    const char* interface;
};

struct SessionFailure {
    std::string text;  // the display line
    // The D-Bus error name the service answered with ("org.xfce.Xfconf.Error.
    // PropertyNotFound"), empty when it gave none. Its message is translated;
    // the name is what a caller can tell failures apart by.
    std::string error_name;
};

// Calls the method and gives its reply, of the given type; the parameters
// are taken over (a floating reference is sunk).
Expected<VariantPtr, SessionFailure> call_session_service(const SessionService& service, const char* method,
                                                          GVariant* parameters, const GVariantType* reply_type);

}  // namespace kelvane::platform
