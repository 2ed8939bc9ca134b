#include "platform/desktop/gtk_shell.hpp"

#include "platform/console/diagnostics.hpp"
#include "platform/desktop/gtk_fonts.hpp"
#include "platform/desktop/gtk_main_thread.hpp"
#include "platform/desktop/gtk_session_end.hpp"
#include "platform/desktop/gtk_shell_parts.hpp"
#include "platform/desktop/gtk_web_view.hpp"

#include <gtk/gtk.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>
#include <unistd.h>

namespace kelvane::shell {

namespace {

// ------------------------------------------------------------ guards --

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

// Once, even when the step itself fails and so ends the process again.
void run_before_exit(State& app) {
    if (app.before_exit_ran || !app.registrations.before_exit) return;
    app.before_exit_ran = true;
    guarded(app, "the last step before the exit", [&] { app.registrations.before_exit(app.handle); });
}

}  // namespace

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

void request_exit(State& app) {
    auto prevented = std::make_shared<bool>(false);
    RunEvent event{RunEventKind::exit_requested, [prevented] { *prevented = true; }};
    if (app.run_handler) guarded(app, "the application event handler", [&] { app.run_handler(app.handle, event); });
    if (!*prevented) gtk_main_quit();
}

namespace {

void raise_session_end(State& app, RunEventKind kind) {
    if (app.ending || !app.run_handler) return;
    RunEvent event{kind, {}};
    guarded(app, "the application event handler", [&] { app.run_handler(app.handle, event); });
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
    destroy_tray_menu(app);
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
    if (app.registrations.tray) show_tray_icon(app, settings);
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
