#pragma once

// The toolkit is used from the main thread only; work that arrives on
// another thread is posted to the main loop.

#include <functional>

namespace kelvane::shell::gtk {

// Records the calling thread as the main thread (the one that opened the
// display).
void mark_main_thread();
bool on_main_thread();

// Runs the work now when called on the main thread, otherwise queues it on
// the main loop.
void run_on_main(std::function<void()> work);

}  // namespace kelvane::shell::gtk
