#include "app/shell/window_events.hpp"

#include "app/core/app_config.hpp"
#include "app/core/config_file.hpp"
#include "app/core/json.hpp"
#include "app/shell/state_access.hpp"

#include <optional>
#include <string>
#include <utility>

namespace kelvane::shell {

namespace {

// The record config.json holds now, the default record when there is no
// such file, or nothing when it is there but cannot be used: the resize
// must then not write over it.
std::optional<AppConfig> stored_record(const std::filesystem::path& path) {
    auto exists = config_file_exists(path);
    if (!exists) return std::nullopt;
    if (!*exists) return default_app_config();
    auto text = read_config_file(path);
    if (!text) return std::nullopt;
    return parse_config_text(*text);
}

}  // namespace

void store_window_size(Window& window, AppHandle& app) {
    auto size = window.inner_size();
    if (!size) return;
    auto minimized = window.is_minimized();
    const bool is_minimized = minimized && *minimized;

    auto path = config_file_path();
    if (!path) return;
    std::optional<AppConfig> record = stored_record(*path);
    if (!record) return;

    record->windowWidth = size->width;
    record->windowHeight = size->height;
    record->windowMinimized = is_minimized;

    std::string text;
    json::Writer writer = json::Writer::pretty(text, "  ");
    if (!write_app_config_pretty(*record, writer)) return;
    // A failed write is not reported: the next resize tries again, and
    // memory follows the window all the same.
    (void)write_config_file(*path, text);

    AppState& state = registered_app_state(app, "window event");
    *state.current_config.lock() = std::move(*record);
    // No signal: the rotation takes the record at its next cycle.
}

void handle_window_event(const WindowEvent& event, Window& window, AppHandle& app) {
    switch (event.kind) {
        case WindowEventKind::resized:
            store_window_size(window, app);
            break;
        case WindowEventKind::close_requested:
            if (auto hidden = window.hide(); !hidden) broken_invariant("window event", "hide failed: " + hidden.error());
            if (event.prevent_close) event.prevent_close();
            break;
        case WindowEventKind::other:
            break;
    }
}

}  // namespace kelvane::shell
