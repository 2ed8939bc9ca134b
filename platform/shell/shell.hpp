#pragma once

// The desktop application shell as the program sees it: a window with a web
// view showing the embedded settings page, a tray icon with a menu, a
// command bridge from the page, a registry of shared state and a task
// runtime. The handlers of app/shell/ talk only to this interface, so tests
// drive them with a fake; platform/desktop/ carries the real one (GTK 3 and
// WebKitGTK on Linux).

#include "base/expected.hpp"
#include "base/json.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace kelvane::shell {

// ------------------------------------------------------------ windows --

struct PhysicalSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};

struct LogicalSize {
    double width = 0;
    double height = 0;
    friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};

// One window, as a record of operations; each completes before it returns
// and reports an error text when the toolkit refuses.
struct Window {
    std::string label;
    std::function<Expected<bool, std::string>()> is_visible;
    std::function<Expected<bool, std::string>()> is_minimized;
    std::function<Expected<void, std::string>()> show;
    std::function<Expected<void, std::string>()> hide;
    std::function<Expected<void, std::string>()> unminimize;
    std::function<Expected<void, std::string>()> set_focus;
    // The inner size in physical pixels: the logical size times the scale.
    std::function<Expected<PhysicalSize, std::string>()> inner_size;
    std::function<Expected<void, std::string>(LogicalSize)> set_inner_size;
    std::function<double()> scale_factor;
    // The usable area of the monitor the window is on, in logical units.
    std::function<std::optional<LogicalSize>()> work_area;
};

// ----------------------------------------------------- shared state --

// One registration per type, looked up by type from any thread. The
// registry owns what is registered for the rest of the run.
class StateRegistry {
public:
    template <class T>
    void manage(std::unique_ptr<T> value) {
        std::lock_guard lock(mutex_);
        values_.emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(value)));
    }
    template <class T>
    T* try_state() const {
        std::lock_guard lock(mutex_);
        const auto it = values_.find(std::type_index(typeid(T)));
        return it == values_.end() ? nullptr : static_cast<T*>(it->second.get());
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

// -------------------------------------------------------- application --

// What handlers and command bodies reach the running application through.
// Copies share the same application; a copy may be kept by a worker thread.
struct AppHandle {
    // The window with this label, or nothing.
    std::function<std::optional<Window>(std::string_view label)> window;
    std::shared_ptr<StateRegistry> registry;
    // Runs a task on a worker thread of the shell's runtime, detached.
    std::function<void(std::function<void()>)> spawn;
    // Runs work on the main thread, inside the event loop; called there, at
    // once.
    std::function<void(std::function<void()>)> run_on_main;
    // Runs a task once on the main thread, from the event loop, when the
    // delay has passed; there is no cancelling it.
    std::function<void(std::chrono::milliseconds delay, std::function<void()>)> run_later;
    // Removes the tray icon, then ends the process with the code.
    std::function<void(int code)> exit;
};

// ------------------------------------------------------------ events --

enum class RunEventKind {
    ready,
    exit_requested,
    // The system asks the program to end (SIGTERM, SIGINT or SIGHUP: a
    // logout, a service stop, Ctrl+C), delivered from the event loop.
    stop_requested,
    // The display connection is gone (the session ended). Only work that
    // needs no display can be done; when the handler returns the process
    // ends with kDisplayLostExitCode.
    display_lost,
    exit,
    other
};

// Not 0: the program did not end by request but because it lost its
// display, as a toolkit program ends then, so a supervisor can tell the two
// apart.
inline constexpr int kDisplayLostExitCode = 1;

struct RunEvent {
    RunEventKind kind = RunEventKind::other;
    // For an exit request: keeps the application running.
    std::function<void()> prevent_exit;
};

enum class TrayEventKind { menu_item, left_click, right_click, double_click };

struct TrayEvent {
    TrayEventKind kind = TrayEventKind::left_click;
    std::string menu_id;  // for menu_item
};

enum class WindowEventKind { resized, close_requested, other };

struct WindowEvent {
    WindowEventKind kind = WindowEventKind::other;
    // For a close request: keeps the window.
    std::function<void()> prevent_close;
};

// ------------------------------------------------------- page calls --

// One call from the page's script: a command name and its JSON arguments,
// answered exactly once with a JSON value (resolved) or a JSON value
// (rejected).
struct PageCall {
    std::string command;
    json::Value args;
    AppHandle app;
    std::function<void(const json::Value&)> resolve;
    std::function<void(const json::Value&)> reject;
};

// ----------------------------------------------------------- builder --

struct MenuEntry {
    std::string id;     // empty for a separator
    std::string label;  // empty for a separator
};

struct TrayMenu {
    std::vector<MenuEntry> entries;
    void append_item(std::string id, std::string label) { entries.push_back({std::move(id), std::move(label)}); }
    void append_separator() { entries.push_back({}); }
};

struct WindowSettings {
    std::string label;
    std::string title;
    std::string start_page;  // a path of the embedded page files
    LogicalSize size;
    LogicalSize min_size;
    bool transparent = false;
    bool file_drop = true;
    bool visible = true;
    bool focused = true;
};

using CommandHandler = std::function<void(PageCall)>;
using SetupStep = std::function<Expected<void, std::string>(AppHandle&)>;
using WindowEventHandler = std::function<void(const WindowEvent&, Window&, AppHandle&)>;
using TrayEventHandler = std::function<void(AppHandle&, const TrayEvent&)>;
using RunEventHandler = std::function<void(AppHandle&, RunEvent&)>;
using ExitStep = std::function<void(AppHandle&)>;

struct Registrations {
    CommandHandler command_handler;
    SetupStep setup;
    std::optional<TrayMenu> tray;
    WindowEventHandler window_event_handler;
    TrayEventHandler tray_event_handler;
    // The run's last work: called once on the main thread just before the
    // process ends, whichever way it ends (the application's exit, the end
    // of the event loop, a handler that failed), so nothing left for later
    // is lost.
    ExitStep before_exit;
};

// The built application, handed from the build to the event loop; only the
// shell's implementation sees inside. A complete type, so that a caller may
// destroy it (an unused build) without knowing the toolkit's parts.
class Application {
public:
    struct State;
    explicit Application(std::shared_ptr<State> state) : state_(std::move(state)) {}
    State& state() const { return *state_; }

private:
    std::shared_ptr<State> state_;
};

// Creates the event loop, the tray icon, the window and its web view, then
// runs the setup step; an error from any of them is the build's error, and
// then nothing is left on the screen.
Expected<std::unique_ptr<Application>, std::string> build_application(Registrations registrations,
                                                                      WindowSettings window);

// Runs the event loop: raises the ready event once as its first event, and
// an exit request when the last window is gone. Does not return: the process
// ends with code 0 when the loop ends.
[[noreturn]] void run_application(std::unique_ptr<Application> app, RunEventHandler handler);

}  // namespace kelvane::shell
