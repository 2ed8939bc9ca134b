// The yardstick of the program's memory benchmark: a bare WebKitGTK window
// with nothing of the program in it. One window with a web view showing a
// page of a few lines from a custom scheme, hardware acceleration off and
// the document-viewer cache model, and a status icon, as little as a tray
// program with a web page can be. A close request hides the window, as the
// program's own does; the process runs until it is ended.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>

namespace {

constexpr const char* kScheme = "bare";
constexpr const char* kPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>bare</title></head>"
    "<body><h1>Bare web view</h1><p>A page of a few lines.</p></body></html>";

void serve(WebKitURISchemeRequest* request, gpointer) {
    GInputStream* body = g_memory_input_stream_new_from_data(kPage, static_cast<gssize>(std::strlen(kPage)), nullptr);
    webkit_uri_scheme_request_finish(request, body, static_cast<gint64>(std::strlen(kPage)), "text/html");
    g_object_unref(body);
}

gboolean hide_on_close(GtkWidget* window, GdkEvent*, gpointer) {
    gtk_widget_hide(window);
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    gdk_set_allowed_backends("x11");
    g_set_prgname("kelvane-bare");
    gtk_init(&argc, &argv);

    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(context, kScheme, serve, nullptr, nullptr);
    GtkWidget* view = webkit_web_view_new_with_context(context);
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Bare");
    gtk_window_set_default_size(GTK_WINDOW(window), 920, 680);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "delete-event", G_CALLBACK(hide_on_close), nullptr);

    // A plain square: no icon theme to look up.
    GdkPixbuf* icon = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 32, 32);
    gdk_pixbuf_fill(icon, 0x2a6f97ff);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkStatusIcon* tray = gtk_status_icon_new_from_pixbuf(icon);
    gtk_status_icon_set_title(tray, "Bare");
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_object_unref(icon);

    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://localhost/index.html");
    gtk_widget_show_all(window);
    gtk_main();
    g_object_unref(tray);
    return 0;
}
