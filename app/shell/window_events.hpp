#pragma once

// The window's events: a resize stores the inner size and the minimised
// flag in config.json and in memory, once the window has been still for a
// moment and in any case before the program ends; a close request hides the
// window.

#include "platform/shell/shell.hpp"

#include <chrono>
#include <cstdint>
#include <optional>

namespace kelvane::shell {

// How long after a resize with no other the size is stored. A drag raises
// dozens of resizes, and each store reads, parses and rewrites the whole
// config.json on the main thread.
inline constexpr std::chrono::milliseconds kResizeSettle{250};

// What the last resize saw and has not stored yet. The setup step registers
// it; only the main thread uses it.
struct PendingWindowSize {
    struct Seen {
        PhysicalSize size;
        bool minimized = false;
    };
    std::optional<Seen> seen;
    // Counts the resizes, so that only the timer of the last one stores.
    std::uint64_t resizes = 0;
};

void handle_window_event(const WindowEvent& event, Window& window, AppHandle& app);

// Stores the size the last resize saw, if it is not stored yet: re-reads
// config.json, sets the three window keys, writes the file back and replaces
// the whole in-memory record, without the settings-changed signal. A file
// that is there but cannot be read or parsed stops it with nothing changed.
// The shell calls it before the process ends, so the last size is the one
// kept; without the setup step's registrations it does nothing.
void store_pending_window_size(AppHandle& app);

}  // namespace kelvane::shell
