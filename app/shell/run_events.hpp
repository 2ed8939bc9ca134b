#pragma once

// The application events: the ready event starts the rotation task, an exit
// request puts the start-up wallpaper back.

#include "platform/desktop/shell.hpp"

namespace kelvane::shell {

void handle_run_event(AppHandle& app, RunEvent& event);

}  // namespace kelvane::shell
