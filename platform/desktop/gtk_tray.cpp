// The tray: the status icon, its menu and the clicks on either.

#include "platform/desktop/gtk_shell_parts.hpp"
#include "platform/desktop/gtk_status_icon.hpp"

namespace kelvane::shell {

void remove_tray_icon(State& app) {
    if (!app.tray) return;
    gtk::hide_status_icon(app.tray);
    g_object_unref(app.tray);
    app.tray = nullptr;
    // Wait until the display server has taken the icon's window down, so
    // the tray host drops it before the process ends.
    if (GdkDisplay* display = gdk_display_get_default()) gdk_display_sync(display);
}

namespace {

struct MenuItemData {
    State* app;
    std::string id;
};

void raise_tray_event(State& app, TrayEvent event) {
    if (app.tearing_down || !app.registrations.tray_event_handler) return;
    guarded(app, "the tray event handler", [&] { app.registrations.tray_event_handler(app.handle, event); });
}

gboolean on_tray_button(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    State& app = *static_cast<State*>(data);
    if (event->button == 1 && event->type == GDK_2BUTTON_PRESS) {
        raise_tray_event(app, TrayEvent{TrayEventKind::double_click, {}});
    } else if (event->button == 1 && event->type == GDK_BUTTON_PRESS) {
        raise_tray_event(app, TrayEvent{TrayEventKind::left_click, {}});
    } else if (event->button == 3 && event->type == GDK_BUTTON_PRESS) {
        raise_tray_event(app, TrayEvent{TrayEventKind::right_click, {}});
    }
    // The icon's own handling goes on: a right click opens the menu.
    return FALSE;
}

void on_tray_popup(GtkStatusIcon*, guint, guint, gpointer data) {
    State& app = *static_cast<State*>(data);
    if (app.tray_menu) gtk_menu_popup_at_pointer(GTK_MENU(app.tray_menu), nullptr);
}

void on_menu_item(GtkMenuItem*, gpointer data) {
    auto& item = *static_cast<MenuItemData*>(data);
    raise_tray_event(*item.app, TrayEvent{TrayEventKind::menu_item, item.id});
}

void delete_menu_item_data(gpointer data, GClosure*) { delete static_cast<MenuItemData*>(data); }

}  // namespace

GtkWidget* build_menu(State& app, const TrayMenu& menu) {
    GtkWidget* widget = gtk_menu_new();
    for (const MenuEntry& entry : menu.entries) {
        GtkWidget* item;
        if (entry.id.empty() && entry.label.empty()) {
            item = gtk_separator_menu_item_new();
        } else {
            item = gtk_menu_item_new_with_label(entry.label.c_str());
            g_signal_connect_data(item, "activate", G_CALLBACK(on_menu_item), new MenuItemData{&app, entry.id},
                                  delete_menu_item_data, GConnectFlags(0));
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(widget), item);
    }
    gtk_widget_show_all(widget);
    return GTK_WIDGET(g_object_ref_sink(widget));
}

void show_tray_icon(State& app, const WindowSettings& settings) {
    app.tray = gtk::make_status_icon(app.icon, settings.title.c_str());
    g_signal_connect(app.tray, "button-press-event", G_CALLBACK(on_tray_button), &app);
    g_signal_connect(app.tray, "popup-menu", G_CALLBACK(on_tray_popup), &app);
}

void destroy_tray_menu(State& app) {
    if (app.tray_menu) {
        gtk_widget_destroy(app.tray_menu);
        g_object_unref(app.tray_menu);
        app.tray_menu = nullptr;
    }
}

}  // namespace kelvane::shell
