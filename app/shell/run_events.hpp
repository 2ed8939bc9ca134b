#pragma once

// The application events: the ready event starts the rotation task; an exit
// request and a lost display put the start-up wallpaper back, a stop signal
// quits as the tray's quit does.

#include "platform/shell/shell.hpp"

namespace kelvane::shell {

void handle_run_event(AppHandle& app, RunEvent& event);

}  // namespace kelvane::shell
