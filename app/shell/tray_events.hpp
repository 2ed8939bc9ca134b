#pragma once

// The tray icon's events: a double click shows or hides the window, "show"
// brings it back, "quit" puts the start-up wallpaper back and ends the
// program.

#include "platform/shell/shell.hpp"

#include <string_view>

namespace kelvane::shell {

inline constexpr std::string_view kShowMenuId = "show";
inline constexpr std::string_view kQuitMenuId = "quit";

void handle_tray_event(AppHandle& app, const TrayEvent& event);

}  // namespace kelvane::shell
