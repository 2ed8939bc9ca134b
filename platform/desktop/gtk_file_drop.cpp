// Files dragged onto the view: hover, drop and cancel handed to the page
// instead of the view opening a dropped file as a page.

#include "platform/desktop/gtk_web_view.hpp"
#include "platform/paths/path_text.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace kelvane::shell::gtk {

namespace {

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

bool offers_files(GdkDragContext* context) {
    for (GList* target = gdk_drag_context_list_targets(context); target; target = target->next)
        if (GDK_POINTER_TO_ATOM(target->data) == uri_list_atom()) return true;
    return false;
}

std::vector<std::string> dropped_paths(GtkSelectionData* data) {
    std::vector<std::string> paths;
    gchar** uris = gtk_selection_data_get_uris(data);
    if (!uris) return paths;
    for (gchar** uri = uris; *uri; ++uri) {
        gchar* name = g_filename_from_uri(*uri, nullptr, nullptr);
        if (!name) continue;  // not a local file
        paths.push_back(platform::path_text_form(std::filesystem::path(std::string(name))));
        g_free(name);
    }
    g_strfreev(uris);
    return paths;
}

}  // namespace

void WebViewHost::push_file_drop(FileDropKind kind, const std::vector<std::string>& paths) {
    const char* current = webkit_web_view_get_uri(view_);
    if (!current || !is_own_page_url(current)) return;
    const std::string script = file_drop_script(kind, paths);
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

void WebViewHost::reset_drag() {
    if (drag_.leave_source) g_source_remove(drag_.leave_source);
    if (drag_.context) g_object_unref(drag_.context);
    drag_ = {};
}

// A motion or a drop ends a leave's wait to be a cancel, and follows this
// drag from now on; true when the drag is new.
bool WebViewHost::follow_drag(GdkDragContext* context) {
    if (drag_.leave_source) {
        g_source_remove(drag_.leave_source);
        drag_.leave_source = 0;
    }
    if (drag_.context == context) return false;
    reset_drag();
    drag_.context = GDK_DRAG_CONTEXT(g_object_ref(context));
    return true;
}

gboolean WebViewHost::on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                                     gpointer self) {
    auto* host = static_cast<WebViewHost*>(self);
    if (!offers_files(context)) {
        gdk_drag_status(context, GdkDragAction(0), time);
        return TRUE;
    }
    // The paths come with the data; the hover event waits for them.
    if (host->follow_drag(context)) gtk_drag_get_data(widget, context, uri_list_atom(), time);
    const GdkDragAction action = (gdk_drag_context_get_actions(context) & GDK_ACTION_COPY)
                                     ? GDK_ACTION_COPY
                                     : gdk_drag_context_get_suggested_action(context);
    gdk_drag_status(context, action, time);
    return TRUE;
}

gboolean WebViewHost::on_drag_left(gpointer self) {
    auto* host = static_cast<WebViewHost*>(self);
    host->drag_.leave_source = 0;
    if (host->drag_.context && !host->drag_.dropping) {
        host->reset_drag();
        host->push_file_drop(FileDropKind::cancel, {});
    }
    return G_SOURCE_REMOVE;
}

void WebViewHost::on_drag_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer self) {
    auto* host = static_cast<WebViewHost*>(self);
    g_signal_stop_emission_by_name(widget, "drag-leave");
    // A drop is also preceded by a leave; only a leave that no drop follows
    // in the same turn of the loop is a cancel.
    if (!host->drag_.leave_source) host->drag_.leave_source = g_idle_add(on_drag_left, host);
}

gboolean WebViewHost::on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                                   gpointer self) {
    auto* host = static_cast<WebViewHost*>(self);
    if (!offers_files(context)) {
        gtk_drag_finish(context, FALSE, FALSE, time);
        return TRUE;
    }
    host->follow_drag(context);
    host->drag_.dropping = true;
    gtk_drag_get_data(widget, context, uri_list_atom(), time);
    return TRUE;
}

void WebViewHost::on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint,
                                        GtkSelectionData* data, guint, guint time, gpointer self) {
    auto* host = static_cast<WebViewHost*>(self);
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    if (host->drag_.context != context) return;
    const std::vector<std::string> paths = dropped_paths(data);
    if (host->drag_.dropping) {
        gtk_drag_finish(context, TRUE, FALSE, time);
        host->reset_drag();
        host->push_file_drop(FileDropKind::drop, paths);
    } else if (!host->drag_.hovered) {
        host->drag_.hovered = true;
        host->push_file_drop(FileDropKind::hover, paths);
    }
}

}  // namespace kelvane::shell::gtk
