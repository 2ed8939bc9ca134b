/*
 * Remembers one thread's id and uses it to run work directly or hand it to GLib's main loop.
 */
#include "platform/desktop/gtk_main_thread.hpp"

#include <glib.h>

#include <atomic>
#include <thread>

namespace kelvane::shell::gtk {

namespace {

// Until marked, this equals no running thread's id, so work is queued.
std::atomic<std::thread::id> main_thread_id{};

gboolean run_posted(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void delete_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void mark_main_thread() { main_thread_id = std::this_thread::get_id(); }

bool on_main_thread() { return main_thread_id.load() == std::this_thread::get_id(); }

void run_on_main(std::function<void()> work) {
    if (on_main_thread()) {
        work();
        return;
    }
    // GLib calls `delete_posted` when it drops the source, which frees the heap copy.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(work)), delete_posted);
}

}  // namespace kelvane::shell::gtk
