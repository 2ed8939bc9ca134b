#pragma once

// What the shell's pieces share within this folder: the application's
// state, a window's entry, the guard around every call into the program's
// handlers, and what the application, its windows and its tray ask of one
// another. Not for use outside the shell.

#include "platform/console/diagnostics.hpp"
#include "platform/desktop/gtk_shell.hpp"
#include "platform/desktop/gtk_web_view.hpp"

#include <gtk/gtk.h>

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelvane::shell {

struct WindowEntry;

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

using State = Application::State;

struct WindowEntry {
    State* app = nullptr;
    std::string label;
    GtkWindow* window = nullptr;  // null once destroyed
    std::unique_ptr<gtk::WebViewHost> web;
    // The inner size last seen; none before the first configure.
    std::optional<std::pair<int, int>> last_size;
};

// ------------------------------------------------------- application --

// Ends the process at once. The rotation task runs on a detached thread
// with no orderly stop; a normal exit would run static destructors while it
// still uses them. Buffered output is written first.
[[noreturn]] void end_process(State* app, int code);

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

// Asks the program whether to end, and ends the loop unless it says no.
void request_exit(State& app);

// ----------------------------------------------------------- windows --

Window make_window_record(const std::shared_ptr<WindowEntry>& entry);
gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data);
gboolean on_configure_event(GtkWidget* widget, GdkEventConfigure*, gpointer data);
void on_window_destroy(GtkWidget*, gpointer data);

// -------------------------------------------------------------- tray --

// The menu the icon opens, built once; the icon itself comes last.
GtkWidget* build_menu(State& app, const TrayMenu& menu);
void show_tray_icon(State& app, const WindowSettings& settings);
void remove_tray_icon(State& app);
void destroy_tray_menu(State& app);

}  // namespace kelvane::shell
