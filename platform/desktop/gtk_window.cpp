// The windows: the record the program's handlers use, and the close,
// configure and destroy handling that raises their events.

#include "platform/desktop/gtk_main_thread.hpp"
#include "platform/desktop/gtk_shell_parts.hpp"

#include <cmath>
#include <sstream>

namespace kelvane::shell {

namespace {

Unexpected<std::string> window_gone() { return unexpected(std::string("the window is gone")); }
Unexpected<std::string> off_main_thread() {
    return unexpected(std::string("window operations run on the main thread only"));
}

// Checks that the window can be used from here; gives the error otherwise.
std::optional<Unexpected<std::string>> unusable(const WindowEntry& entry) {
    // The thread check comes first, so a call from another thread returns before it reads the
    // window pointer, which on_window_destroy clears.
    if (!gtk::on_main_thread()) return off_main_thread();
    if (!entry.window) return window_gone();
    return std::nullopt;
}

std::string size_text(LogicalSize size) {
    std::ostringstream text;
    text << size.width << " by " << size.height;
    return text.str();
}

}  // namespace

// Each closure holds its own shared_ptr to the entry, so a record may be kept after the window is
// destroyed and its entry has left the list. Calls then find a null window and answer with the
// error, or with a fallback value where the return type has no error.
Window make_window_record(const std::shared_ptr<WindowEntry>& entry) {
    Window w;
    w.label = entry->label;
    w.is_visible = [entry]() -> Expected<bool, std::string> {
        if (auto e = unusable(*entry)) return *e;
        // This is the toolkit's own flag, set by show and hide: a minimized or covered window
        // still counts as visible.
        return gtk_widget_get_visible(GTK_WIDGET(entry->window)) != FALSE;
    };
    w.is_minimized = [entry]() -> Expected<bool, std::string> {
        if (auto e = unusable(*entry)) return *e;
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(entry->window));
        // Before the widget is realized there is no GdkWindow, and the answer is false.
        return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
    };
    w.show = [entry]() -> Expected<void, std::string> {
        if (auto e = unusable(*entry)) return *e;
        gtk_widget_show_all(GTK_WIDGET(entry->window));
        gtk_window_present(entry->window);
        return {};
    };
    w.hide = [entry]() -> Expected<void, std::string> {
        if (auto e = unusable(*entry)) return *e;
        gtk_widget_hide(GTK_WIDGET(entry->window));
        return {};
    };
    w.unminimize = [entry]() -> Expected<void, std::string> {
        if (auto e = unusable(*entry)) return *e;
        gtk_window_deiconify(entry->window);
        return {};
    };
    w.set_focus = [entry]() -> Expected<void, std::string> {
        if (auto e = unusable(*entry)) return *e;
        // The time of the click that asked for it, so the window manager's
        // focus-stealing guard lets the window come forward.
        gtk_window_present_with_time(entry->window, gtk_get_current_event_time());
        // Focus goes on to the web view, so that keys reach the page and not just its window.
        if (entry->web) gtk_widget_grab_focus(entry->web->widget());
        return {};
    };
    w.inner_size = [entry]() -> Expected<PhysicalSize, std::string> {
        if (auto e = unusable(*entry)) return *e;
        int width = 0;
        int height = 0;
        gtk_window_get_size(entry->window, &width, &height);
        // The toolkit reports the size in logical units and the scale is a whole number: 800 by
        // 600 at scale 2 gives 1600 by 1200.
        const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(entry->window));
        return PhysicalSize{static_cast<std::uint32_t>(std::max(width, 0) * scale),
                            static_cast<std::uint32_t>(std::max(height, 0) * scale)};
    };
    w.set_inner_size = [entry](LogicalSize size) -> Expected<void, std::string> {
        if (auto e = unusable(*entry)) return *e;
        // NaN and infinities are refused along with sizes outside 1 to 1e6, so the rounding below
        // always fits an int. 0.5 is an error, while 800.5 becomes 801.
        if (!std::isfinite(size.width) || !std::isfinite(size.height) || size.width < 1 || size.height < 1 ||
            size.width > 1e6 || size.height > 1e6)
            return unexpected("invalid window size " + size_text(size));
        // Below the minimum the toolkit keeps the minimum.
        gtk_window_resize(entry->window, static_cast<int>(std::lround(size.width)),
                          static_cast<int>(std::lround(size.height)));
        return {};
    };
    w.scale_factor = [entry]() -> double {
        if (!gtk::on_main_thread() || !entry->window) return 1.0;
        return gtk_widget_get_scale_factor(GTK_WIDGET(entry->window));
    };
    w.work_area = [entry]() -> std::optional<LogicalSize> {
        if (!gtk::on_main_thread() || !entry->window) return std::nullopt;
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(entry->window));
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(entry->window));
        // A window not yet realized has no monitor of its own, so the primary one stands in, then
        // the first in the list, since some displays name no primary.
        GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr;
        if (!monitor) monitor = gdk_display_get_primary_monitor(display);
        if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
        if (!monitor) return std::nullopt;
        GdkRectangle area{};
        gdk_monitor_get_workarea(monitor, &area);
        // The work area comes in logical units already, so no scale is applied.
        return LogicalSize{static_cast<double>(area.width), static_cast<double>(area.height)};
    };
    return w;
}

namespace {

// Signal data is a bare pointer; this finds the shared_ptr that owns it, or null once the entry
// has left the list.
std::shared_ptr<WindowEntry> find_entry(State& app, const WindowEntry* raw) {
    for (const auto& entry : app.windows)
        if (entry.get() == raw) return entry;
    return nullptr;
}

void raise_window_event(WindowEntry& raw, WindowEvent event) {
    State& app = *raw.app;
    if (app.tearing_down || !app.registrations.window_event_handler) return;
    // The local shared_ptr keeps the entry alive while the handler runs, even if the handler
    // destroys the window.
    const auto entry = find_entry(app, &raw);
    if (!entry) return;
    Window window = make_window_record(entry);
    guarded(app, "the window event handler",
            [&] { app.registrations.window_event_handler(event, window, app.handle); });
}

}  // namespace

// TRUE stops the close; FALSE lets the toolkit go on to destroy the window. With no handler
// registered the flag stays false and the window closes.
gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto& entry = *static_cast<WindowEntry*>(data);
    // The flag is shared with the event's callback, so a handler that keeps the callback and calls
    // it late writes to live memory, though without effect on this close.
    auto prevented = std::make_shared<bool>(false);
    raise_window_event(entry, WindowEvent{WindowEventKind::close_requested, [prevented] { *prevented = true; }});
    return *prevented ? TRUE : FALSE;
}

gboolean on_configure_event(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
    auto& entry = *static_cast<WindowEntry*>(data);
    int width = 0;
    int height = 0;
    gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
    const std::pair<int, int> size{width, height};
    // A move, or a configure that repeats the size, is no resize; nor is the
    // first one, which only reports the size the window opened with.
    const bool resized = entry.last_size && *entry.last_size != size;
    // Stored before the event goes out, so a configure that arrives during the handler is compared
    // with the new size. Sizes 800x600, 800x600, 900x600 raise one event, at the third.
    entry.last_size = size;
    if (resized) raise_window_event(entry, WindowEvent{WindowEventKind::resized, {}});
    return FALSE;
}

void on_window_destroy(GtkWidget*, gpointer data) {
    auto* raw = static_cast<WindowEntry*>(data);
    State& app = *raw->app;
    // Cleared first, so that records still held elsewhere report the window as gone from here on.
    raw->window = nullptr;
    // Looked up before the erase, which may drop the last other reference to the entry.
    const auto entry = find_entry(app, raw);
    std::erase(app.windows, entry);
    // The record may outlive the list: keep the entry alive until the web
    // view is taken down.
    if (entry) entry->web.reset();
    if (app.tearing_down) return;
    // Closing the last window ends the program, but only while the main loop runs.
    if (app.windows.empty() && app.loop_running) request_exit(app);
}

}  // namespace kelvane::shell
