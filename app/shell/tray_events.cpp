#include "app/shell/tray_events.hpp"

#include "app/shell/main_window.hpp"
#include "app/shell/restore_on_exit.hpp"
#include "app/shell/state_access.hpp"

#include <string>

namespace kelvane::shell {

namespace {

constexpr std::string_view kCaller = "tray event";

// The window exists and answers for the whole run (a close only hides it);
// anything else is a broken invariant.
Window main_window(AppHandle& app) {
    std::optional<Window> window = app.window ? app.window(kMainWindowLabel) : std::nullopt;
    if (!window) broken_invariant(kCaller, "no window labelled " + std::string(kMainWindowLabel));
    return std::move(*window);
}

// Unwraps the result by move; broken_invariant does not return, so value() is reached only when a
// value is there.
template <class T>
T checked_value(Expected<T, std::string> result, std::string_view operation) {
    if (!result) broken_invariant(kCaller, std::string(operation) + " failed: " + result.error());
    return std::move(result).value();
}

void checked(const Expected<void, std::string>& result, std::string_view operation) {
    if (!result) broken_invariant(kCaller, std::string(operation) + " failed: " + result.error());
}

void show_main_window(Window& window) {
    const Expected<void, std::string> shown = bring_back(window);
    if (!shown) broken_invariant(kCaller, shown.error());
}

}  // namespace

void handle_tray_event(AppHandle& app, const TrayEvent& event) {
    switch (event.kind) {
        case TrayEventKind::double_click: {
            Window window = main_window(app);
            if (checked_value(window.is_visible(), "is visible")) {
                checked(window.hide(), "hide");
            } else {
                show_main_window(window);
            }
            break;
        }
        case TrayEventKind::menu_item:
            if (event.menu_id == kShowMenuId) {
                Window window = main_window(app);
                show_main_window(window);
            } else if (event.menu_id == kQuitMenuId) {
                quit_program(app, kCaller);
            }
            break;
        case TrayEventKind::left_click:
        case TrayEventKind::right_click:
            break;
    }
}

}  // namespace kelvane::shell
