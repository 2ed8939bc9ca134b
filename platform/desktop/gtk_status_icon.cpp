#include "platform/desktop/gtk_status_icon.hpp"

// GtkStatusIcon is the toolkit's one tray icon that embeds in an X11 tray
// without further libraries; it is deprecated, not replaced.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace kelvane::shell::gtk {

GtkStatusIcon* make_status_icon(GdkPixbuf* image, const char* title) {
    // No gtk_status_icon_set_name: on an icon that exists it takes the
    // icon's window down and up again, which trips the toolkit. The
    // window is found by the program's name all the same.
    GtkStatusIcon* icon = gtk_status_icon_new_from_pixbuf(image);
    gtk_status_icon_set_title(icon, title);
    gtk_status_icon_set_has_tooltip(icon, FALSE);
    return icon;
}

void hide_status_icon(GtkStatusIcon* icon) { gtk_status_icon_set_visible(icon, FALSE); }

}  // namespace kelvane::shell::gtk

G_GNUC_END_IGNORE_DEPRECATIONS
