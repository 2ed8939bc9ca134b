#include "app/shell/window_events.hpp"

#include "app/core/app_config.hpp"
#include "app/core/config_file.hpp"
#include "app/shell/state_access.hpp"
#include "base/json.hpp"

#include <optional>
#include <string>
#include <utility>

namespace kelvane::shell {

namespace {

constexpr std::string_view kCaller = "window event";

// The record config.json holds now, the default record when there is no
// such file, or nothing when it is there but cannot be used: the resize
// must then not write over it.
std::optional<AppConfig> record_to_resize(const std::filesystem::path& path) {
    auto stored = read_config_or_default(path);
    if (!stored) return std::nullopt;
    return std::move(stored).value();
}

PendingWindowSize& registered_pending_size(const AppHandle& app) {
    PendingWindowSize* pending = find_state<PendingWindowSize>(app);
    if (!pending) broken_invariant(kCaller, "pending window size is not registered");
    return *pending;
}

void store_window_size(const PendingWindowSize::Seen& seen, AppHandle& app) {
    auto path = config_file_path();
    if (!path) return;
    std::optional<AppConfig> record = record_to_resize(*path);
    if (!record) return;

    record->windowWidth = seen.size.width;
    record->windowHeight = seen.size.height;
    record->windowMinimized = seen.minimized;

    std::string text;
    json::Writer writer = json::Writer::pretty(text, "  ");
    if (!write_app_config_pretty(*record, writer)) return;
    // A failed write is not reported: the next resize tries again, and
    // memory follows the window all the same.
    (void)write_config_file(*path, text);

    AppState& state = registered_app_state(app, kCaller);
    AppConfig previous;
    {
        auto current = state.current_config.lock();
        // The old record is freed after the lock is released.
        previous = std::exchange(*current, std::move(*record));
    }
    // No signal: the rotation takes the record at its next cycle.
}

// The window is asked at the resize itself: by the time the size is stored
// it may be gone (an exit request comes when the last window is).
void note_resize(Window& window, AppHandle& app) {
    // Met at the event, not a moment later in a timer.
    registered_app_state(app, kCaller);
    PendingWindowSize& pending = registered_pending_size(app);
    auto size = window.inner_size();
    if (!size) return;
    auto minimized = window.is_minimized();
    pending.seen = PendingWindowSize::Seen{*size, minimized && *minimized};
    const std::uint64_t resize = ++pending.resizes;
    app.run_later(kResizeSettle, [app, resize]() mutable {
        if (registered_pending_size(app).resizes == resize) store_pending_window_size(app);
    });
}

}  // namespace

void store_pending_window_size(AppHandle& app) {
    PendingWindowSize* pending = find_state<PendingWindowSize>(app);
    if (!pending || !pending->seen) return;
    const PendingWindowSize::Seen seen = *pending->seen;
    pending->seen.reset();
    store_window_size(seen, app);
}

void handle_window_event(const WindowEvent& event, Window& window, AppHandle& app) {
    switch (event.kind) {
        case WindowEventKind::resized:
            note_resize(window, app);
            break;
        case WindowEventKind::close_requested:
            if (auto hidden = window.hide(); !hidden) broken_invariant(kCaller, "hide failed: " + hidden.error());
            if (event.prevent_close) event.prevent_close();
            break;
        case WindowEventKind::other:
            break;
    }
}

}  // namespace kelvane::shell
