#include "platform/desktop/gtk_shell.hpp"

#include "platform/console/diagnostics.hpp"
#include "platform/desktop/gtk_fonts.hpp"
#include "platform/desktop/gtk_main_thread.hpp"
#include "platform/desktop/gtk_session_end.hpp"
#include "platform/desktop/gtk_web_view.hpp"

#include <gtk/gtk.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace kelvane::shell {

namespace {

struct WindowEntry;

}  // namespace

struct Application::State {
    Registrations registrations;
    WindowSettings window_settings;
    PageSource pages;
    std::shared_ptr<StateRegistry> registry = std::make_shared<StateRegistry>();
    std::vector<std::shared_ptr<WindowEntry>> windows;
    GtkStatusIcon* tray = nullptr;
    GtkWidget* tray_menu = nullptr;
    GdkPixbuf* icon = nullptr;
    AppHandle handle;
    RunEventHandler run_handler;
    bool loop_running = false;
    // Set while a failed build takes its window down: no event reaches the
    // program's handlers then.
    bool tearing_down = false;
    // Set once the process is on its way out, so a second stop signal or a
    // lost display does not start the end again.
    bool ending = false;
    // The display connection is gone: the end touches the display no more.
    bool display_lost = false;
    bool before_exit_ran = false;
};

namespace {

using State = Application::State;

struct WindowEntry {
    State* app = nullptr;
    std::string label;
    GtkWindow* window = nullptr;  // null once destroyed
    std::unique_ptr<gtk::WebViewHost> web;
    // The inner size last seen; none before the first configure.
    std::optional<std::pair<int, int>> last_size;
};

// ------------------------------------------------------------ guards --

void remove_tray_icon(State& app) {
    if (!app.tray) return;
    // GtkStatusIcon is the toolkit's one tray icon that embeds in an X11
    // tray without further libraries; it is deprecated, not replaced.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_status_icon_set_visible(app.tray, FALSE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_object_unref(app.tray);
    app.tray = nullptr;
    // Wait until the display server has taken the icon's window down, so
    // the tray host drops it before the process ends.
    if (GdkDisplay* display = gdk_display_get_default()) gdk_display_sync(display);
}

// The web view writes a change of the page's local storage (the theme) to
// disk about half a second later, from its own processes, which end with
// ours; so the loop runs on a little before the end. The tray icon is gone
// by then, and the rotation task has been fenced off by whoever asked to
// exit, so nothing else can happen meanwhile.
void let_page_storage_settle(State& app) {
    if (app.windows.empty()) return;
    for (const auto& entry : app.windows)
        if (entry->window) gtk_widget_hide(GTK_WIDGET(entry->window));
    constexpr gint64 kSettleMicroseconds = 750'000;
    const gint64 end = g_get_monotonic_time() + kSettleMicroseconds;
    while (g_get_monotonic_time() < end) {
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(10'000);
    }
}

void run_before_exit(State& app);

// Ends the process at once. The rotation task runs on a detached thread
// with no orderly stop; a normal exit would run static destructors while it
// still uses them. Buffered output is written first.
[[noreturn]] void end_process(State* app, int code) {
    if (app) {
        app->ending = true;
        run_before_exit(*app);
    }
    if (app && !app->display_lost) {
        remove_tray_icon(*app);
        let_page_storage_settle(*app);
    }
    std::fflush(nullptr);
    _exit(code);
}

// A handler that throws breaks an invariant the program relies on; an
// exception must not unwind through the toolkit's C frames either.
template <class F>
void guarded(State& app, const char* what, F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        platform::write_diagnostic_line(std::string(what) + " failed: " + e.what());
        end_process(&app, 1);
    } catch (...) {
        platform::write_diagnostic_line(std::string(what) + " failed");
        end_process(&app, 1);
    }
}

// Once, even when the step itself fails and so ends the process again.
void run_before_exit(State& app) {
    if (app.before_exit_ran || !app.registrations.before_exit) return;
    app.before_exit_ran = true;
    guarded(app, "the last step before the exit", [&] { app.registrations.before_exit(app.handle); });
}

// ----------------------------------------------------------- windows --

Unexpected<std::string> window_gone() { return unexpected(std::string("the window is gone")); }
Unexpected<std::string> off_main_thread() {
    return unexpected(std::string("window operations run on the main thread only"));
}

// Checks that the window can be used from here; gives the error otherwise.
std::optional<Unexpected<std::string>> unusable(const WindowEntry& entry) {
    if (!gtk::on_main_thread()) return off_main_thread();
    if (!entry.window) return window_gone();
    return std::nullopt;
}

std::string size_text(LogicalSize size) {
    std::ostringstream text;
    text << size.width << " by " << size.height;
    return text.str();
}

Window make_window_record(const std::shared_ptr<WindowEntry>& entry) {
    Window w;
    w.label = entry->label;
    w.is_visible = [entry]() -> Expected<bool, std::string> {
        if (auto e = unusable(*entry)) return *e;
        return gtk_widget_get_visible(GTK_WIDGET(entry->window)) != FALSE;
    };
    w.is_minimized = [entry]() -> Expected<bool, std::string> {
        if (auto e = unusable(*entry)) return *e;
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(entry->window));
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
        if (entry->web) gtk_widget_grab_focus(entry->web->widget());
        return {};
    };
    w.inner_size = [entry]() -> Expected<PhysicalSize, std::string> {
        if (auto e = unusable(*entry)) return *e;
        int width = 0;
        int height = 0;
        gtk_window_get_size(entry->window, &width, &height);
        const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(entry->window));
        return PhysicalSize{static_cast<std::uint32_t>(std::max(width, 0) * scale),
                            static_cast<std::uint32_t>(std::max(height, 0) * scale)};
    };
    w.set_inner_size = [entry](LogicalSize size) -> Expected<void, std::string> {
        if (auto e = unusable(*entry)) return *e;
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
        GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr;
        if (!monitor) monitor = gdk_display_get_primary_monitor(display);
        if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
        if (!monitor) return std::nullopt;
        GdkRectangle area{};
        gdk_monitor_get_workarea(monitor, &area);
        return LogicalSize{static_cast<double>(area.width), static_cast<double>(area.height)};
    };
    return w;
}

std::shared_ptr<WindowEntry> find_entry(State& app, const WindowEntry* raw) {
    for (const auto& entry : app.windows)
        if (entry.get() == raw) return entry;
    return nullptr;
}

void raise_window_event(WindowEntry& raw, WindowEvent event) {
    State& app = *raw.app;
    if (app.tearing_down || !app.registrations.window_event_handler) return;
    const auto entry = find_entry(app, &raw);
    if (!entry) return;
    Window window = make_window_record(entry);
    guarded(app, "the window event handler",
            [&] { app.registrations.window_event_handler(event, window, app.handle); });
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto& entry = *static_cast<WindowEntry*>(data);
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
    entry.last_size = size;
    if (resized) raise_window_event(entry, WindowEvent{WindowEventKind::resized, {}});
    return FALSE;
}

void request_exit(State& app) {
    auto prevented = std::make_shared<bool>(false);
    RunEvent event{RunEventKind::exit_requested, [prevented] { *prevented = true; }};
    if (app.run_handler) guarded(app, "the application event handler", [&] { app.run_handler(app.handle, event); });
    if (!*prevented) gtk_main_quit();
}

void raise_session_end(State& app, RunEventKind kind) {
    if (app.ending || !app.run_handler) return;
    RunEvent event{kind, {}};
    guarded(app, "the application event handler", [&] { app.run_handler(app.handle, event); });
}

void on_window_destroy(GtkWidget*, gpointer data) {
    auto* raw = static_cast<WindowEntry*>(data);
    State& app = *raw->app;
    raw->window = nullptr;
    const auto entry = find_entry(app, raw);
    std::erase(app.windows, entry);
    // The record may outlive the list: keep the entry alive until the web
    // view is taken down.
    if (entry) entry->web.reset();
    if (app.tearing_down) return;
    if (app.windows.empty() && app.loop_running) request_exit(app);
}

// -------------------------------------------------------------- tray --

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

// ----------------------------------------------------------- build --

Expected<GdkPixbuf*, std::string> load_icon(const PageSource& pages) {
    const std::string failure = "cannot load the program icon " + std::string(kIconPagePath);
    const PageResponse file = pages(kIconPagePath);
    if (file.status != 200) return unexpected(failure + ": status " + std::to_string(file.status));
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GError* error = nullptr;
    const bool read = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(file.body.data()),
                                              file.body.size(), &error) &&
                      gdk_pixbuf_loader_close(loader, &error);
    if (!read) {
        const std::string message = failure + ": " + (error ? error->message : "unreadable");
        if (error) g_error_free(error);
        g_object_unref(loader);
        return unexpected(message);
    }
    GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader);
    if (icon) g_object_ref(icon);
    g_object_unref(loader);
    if (!icon) return unexpected(failure + ": no image");
    return icon;
}

std::string display_error() {
    const char* name = gdk_get_display_arg_name();
    if (!name || !*name) name = std::getenv("DISPLAY");
    if (!name || !*name) return "cannot open display: DISPLAY is not set";
    return "cannot open display: " + std::string(name);
}

void take_down(State& app) {
    app.tearing_down = true;
    const auto windows = app.windows;
    for (const auto& entry : windows)
        if (entry->window) gtk_widget_destroy(GTK_WIDGET(entry->window));
    app.windows.clear();
    remove_tray_icon(app);
    if (app.tray_menu) {
        gtk_widget_destroy(app.tray_menu);
        g_object_unref(app.tray_menu);
        app.tray_menu = nullptr;
    }
    if (GdkDisplay* display = gdk_display_get_default()) gdk_display_sync(display);
}

AppHandle make_handle(const std::shared_ptr<State>& state) {
    const std::weak_ptr<State> weak = state;
    AppHandle handle;
    handle.registry = state->registry;
    handle.window = [weak](std::string_view label) -> std::optional<Window> {
        const auto app = weak.lock();
        if (!app || !gtk::on_main_thread()) return std::nullopt;
        for (const auto& entry : app->windows)
            if (entry->label == label && entry->window) return make_window_record(entry);
        return std::nullopt;
    };
    handle.spawn = [](std::function<void()> task) {
        std::thread([task = std::move(task)] {
            try {
                task();
            } catch (const std::exception& e) {
                platform::write_diagnostic_line(std::string("a task failed: ") + e.what());
            } catch (...) {
                platform::write_diagnostic_line("a task failed");
            }
        }).detach();
    };
    handle.run_on_main = gtk::run_on_main;
    handle.run_later = [weak](std::chrono::milliseconds delay, std::function<void()> task) {
        struct Later {
            std::weak_ptr<State> app;
            std::function<void()> task;
        };
        g_timeout_add_full(
            G_PRIORITY_DEFAULT, static_cast<guint>(std::max<std::int64_t>(delay.count(), 0)),
            [](gpointer data) -> gboolean {
                auto& later = *static_cast<Later*>(data);
                if (const auto app = later.app.lock()) guarded(*app, "a task run later", later.task);
                return G_SOURCE_REMOVE;
            },
            new Later{weak, std::move(task)}, [](gpointer data) { delete static_cast<Later*>(data); });
    };
    handle.exit = [weak](int code) {
        if (gtk::on_main_thread()) end_process(weak.lock().get(), code);
        // From another thread: the main thread takes the icon down and
        // ends the process; this thread waits for that.
        gtk::run_on_main([weak, code] { end_process(weak.lock().get(), code); });
        for (;;) pause();
    };
    return handle;
}

}  // namespace

Expected<std::unique_ptr<Application>, std::string> build_gtk_application(Registrations registrations,
                                                                          WindowSettings settings, PageSource pages) {
    // The tray icon embeds only in an X11 tray, and the window's place and
    // state are asked of an X11 window manager.
    gdk_set_allowed_backends("x11");
    // Window class and tray icon are found by this name.
    g_set_prgname("kelvane");
    if (!gtk_init_check(nullptr, nullptr)) return unexpected(display_error());
    gtk::mark_main_thread();

    auto state = std::make_shared<State>();
    gtk::watch_display_loss(
        [weak = std::weak_ptr<State>(state)] {
            const auto app = weak.lock();
            if (!app) return;
            app->display_lost = true;
            raise_session_end(*app, RunEventKind::display_lost);
            // The last step needs no display either: the process ends
            // straight after this.
            run_before_exit(*app);
        },
        kDisplayLostExitCode);
    State& app = *state;
    app.registrations = std::move(registrations);
    app.window_settings = settings;
    app.pages = std::move(pages);
    app.handle = make_handle(state);

    auto icon = load_icon(app.pages);
    if (!icon) return unexpected(icon.error());
    app.icon = *icon;

    gtk::use_embedded_face(app.pages);
    if (app.registrations.tray) app.tray_menu = build_menu(app, *app.registrations.tray);

    auto entry = std::make_shared<WindowEntry>();
    entry->app = &app;
    entry->label = settings.label;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    entry->window = GTK_WINDOW(window);
    gtk_window_set_title(entry->window, settings.title.c_str());
    gtk_window_set_icon(entry->window, app.icon);
    gtk_window_set_default_size(entry->window, static_cast<int>(std::lround(settings.size.width)),
                                static_cast<int>(std::lround(settings.size.height)));
    if (settings.transparent) {
        // The page paints the background; the window and the view do not.
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window)))
            gtk_widget_set_visual(window, visual);
        gtk_widget_set_app_paintable(window, TRUE);
    }
    entry->web = std::make_unique<gtk::WebViewHost>(gtk::WebViewOptions{
        app.pages,
        [&app](gtk::PageCallParts parts) {
            if (!app.registrations.command_handler) {
                parts.reject(json::Value("command " + parts.command + " not found"));
                return;
            }
            PageCall call{std::move(parts.command), std::move(parts.args), app.handle, std::move(parts.resolve),
                          std::move(parts.reject)};
            guarded(app, "the command handler", [&] { app.registrations.command_handler(std::move(call)); });
        },
        entry->window, settings.transparent, settings.file_drop});
    // The minimum belongs to the content: the inner size never goes below it.
    gtk_widget_set_size_request(entry->web->widget(), static_cast<int>(std::lround(settings.min_size.width)),
                                static_cast<int>(std::lround(settings.min_size.height)));
    gtk_container_add(GTK_CONTAINER(window), entry->web->widget());
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), entry.get());
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure_event), entry.get());
    g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), entry.get());
    app.windows.push_back(entry);

    if (app.registrations.setup) {
        Expected<void, std::string> done;
        guarded(app, "the setup step", [&] { done = app.registrations.setup(app.handle); });
        if (!done) {
            take_down(app);
            return unexpected(done.error());
        }
    }

    entry->web->load(settings.start_page);
    // The icon comes last, once nothing can fail: an icon hidden before it
    // is embedded and shown again trips the toolkit.
    if (app.registrations.tray) {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        // No gtk_status_icon_set_name: on an icon that exists it takes the
        // icon's window down and up again, which trips the toolkit. The
        // window is found by the program's name all the same.
        app.tray = gtk_status_icon_new_from_pixbuf(app.icon);
        gtk_status_icon_set_title(app.tray, settings.title.c_str());
        gtk_status_icon_set_has_tooltip(app.tray, FALSE);
        G_GNUC_END_IGNORE_DEPRECATIONS
        g_signal_connect(app.tray, "button-press-event", G_CALLBACK(on_tray_button), &app);
        g_signal_connect(app.tray, "popup-menu", G_CALLBACK(on_tray_popup), &app);
    }
    if (settings.visible && entry->window) {
        gtk_widget_show_all(window);
        if (settings.focused) gtk_window_present(entry->window);
    }
    return std::make_unique<Application>(std::move(state));
}

void run_application(std::unique_ptr<Application> application, RunEventHandler handler) {
    State& app = application->state();
    app.run_handler = std::move(handler);
    // Before any event of the display or the page: ready comes first.
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer data) -> gboolean {
            State& app = *static_cast<State*>(data);
            RunEvent ready{RunEventKind::ready, {}};
            if (app.run_handler) guarded(app, "the application event handler", [&] { app.run_handler(app.handle, ready); });
            // Every window went before the loop ran.
            if (app.windows.empty()) request_exit(app);
            return G_SOURCE_REMOVE;
        },
        &app, nullptr);
    gtk::watch_stop_signals([&app] { raise_session_end(app, RunEventKind::stop_requested); });
    app.loop_running = true;
    gtk_main();
    app.loop_running = false;
    RunEvent exit{RunEventKind::exit, {}};
    if (app.run_handler) guarded(app, "the application event handler", [&] { app.run_handler(app.handle, exit); });
    end_process(&app, 0);
}

}  // namespace kelvane::shell
