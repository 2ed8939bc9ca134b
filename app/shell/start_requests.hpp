#pragma once

// The running program's side of a later start from its folder: the later
// start asks for the window, and gets it as the tray's "show" gives it.

#include "platform/shell/shell.hpp"
#include "platform/process/single_start.hpp"

#include <chrono>
#include <string>

namespace kelvane::shell {

// How long a request waits for the main thread to show the window, less
// than a later start waits for the answer so that it hears why.
inline constexpr std::chrono::milliseconds kMainThreadWait{3000};

// Un-minimises, shows and focuses the main window, as the tray's "show"
// does; on the main thread. Nothing is shown once the program is ending (its
// rotation stopped for good): the window would only flash up before the end.
// A refusal is answered to the later start, and the program goes on.
Expected<void, std::string> show_window_for_later_start(AppHandle& app);

// From now on answers the requests of later starts on the claim's own
// thread, each shown on the main thread and waited for up to
// main_thread_wait.
void answer_later_starts(platform::FolderClaim& claim, AppHandle app,
                         std::chrono::milliseconds main_thread_wait = kMainThreadWait);

}  // namespace kelvane::shell
