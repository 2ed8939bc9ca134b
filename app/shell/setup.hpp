#pragma once

// The setup step: runs once while the application is built, before the
// event loop delivers its first event.

#include "base/expected.hpp"
#include "platform/shell/shell.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace kelvane::shell {

// Reads the start-up wallpaper (before config.json is touched), loads the
// settings, gives the window its stored size, and registers AppState, the
// rotation control and the window's pending size. Never reports an error.
Expected<void, std::string> setup_app(AppHandle& app);

// The logical size a stored inner size (physical pixels) is restored as:
// divided by the window's scale factor, so the window keeps its size from one
// run to the next, then kept within the work area and at least the minimum
// size (a window stored while minimised may have stored 0 by 0).
LogicalSize restored_window_size(std::uint32_t stored_width, std::uint32_t stored_height, double scale_factor,
                                 const std::optional<LogicalSize>& work_area);

}  // namespace kelvane::shell
