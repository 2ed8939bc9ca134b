#pragma once

// The window's events: every resize stores the inner size and the minimised
// flag in config.json and in memory; a close request hides the window.

#include "platform/desktop/shell.hpp"

namespace kelvane::shell {

void handle_window_event(const WindowEvent& event, Window& window, AppHandle& app);

// The resize step alone: re-reads config.json, sets the three window keys,
// writes the file back and replaces the whole in-memory record, without the
// settings-changed signal. A file that is there but cannot be read or parsed
// stops it with nothing changed.
void store_window_size(Window& window, AppHandle& app);

}  // namespace kelvane::shell
