#pragma once

// The tray's status icon: every call of the deprecated widget goes through
// here, the one place that silences its deprecation warnings.

#include <gtk/gtk.h>

namespace kelvane::shell::gtk {

// A new icon showing the image, with the title and no tooltip; referenced.
GtkStatusIcon* make_status_icon(GdkPixbuf* image, const char* title);

// Takes the icon off the tray; the caller still holds its reference.
void hide_status_icon(GtkStatusIcon* icon);

}  // namespace kelvane::shell::gtk
