#pragma once

// The start-up wallpaper put back at the end of the run: by the tray's quit,
// a stop signal, an exit request and a lost display.

#include "platform/shell/shell.hpp"

#include <chrono>
#include <string_view>

namespace kelvane::shell {

// How long the end of the run waits for a rotation cycle that is inside a
// wallpaper call; a call that hangs in the system must not keep the program
// from ending.
inline constexpr std::chrono::milliseconds kRotationStopTimeout{2000};

// Copies startup_wallpaper (its lock taken alone), stops the rotation and
// waits for a running cycle, then sets the copy when present. So the restore
// is the last wallpaper change of the run: no cycle can set an image after
// it. Missing shared state is fatal, naming the caller.
void restore_startup_wallpaper_last(AppHandle& app, std::string_view caller);

// The program's own end, for the tray's quit and a stop signal alike: the
// start-up wallpaper back as above, then the shell's exit with code 0.
void quit_program(AppHandle& app, std::string_view caller);

}  // namespace kelvane::shell
