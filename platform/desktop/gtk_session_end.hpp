#pragma once

// The two ways a session ends the program from outside its own interface: a
// stop signal (SIGTERM at a logout or a service stop, SIGINT from Ctrl+C,
// SIGHUP when its terminal goes) and the loss of the display connection.

#include <functional>

namespace kelvane::shell::gtk {

// From now on calls on_stop from the main loop, never inside the signal
// handler, for each SIGTERM, SIGINT or SIGHUP.
void watch_stop_signals(std::function<void()> on_stop);

// Replaces the toolkit's handler of a broken display connection, which ends
// the process at once: on_lost runs first, then the process ends with
// exit_code. on_lost may not use the display. Call once the toolkit is up.
void watch_display_loss(std::function<void()> on_lost, int exit_code);

}  // namespace kelvane::shell::gtk
