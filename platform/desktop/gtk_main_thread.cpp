#include "platform/desktop/gtk_main_thread.hpp"

#include <glib.h>

#include <atomic>
#include <thread>

namespace kelvane::shell::gtk {

namespace {

// Until marked, this equals no running thread's id, so work is queued.
std::atomic<std::thread::id> main_thread_id{};

// Work posted from another thread. The main context's queue already orders
// the hand-over; `handed` says so to a race checker, which cannot see inside
// GLib.
struct Posted {
    std::function<void()> work;
    std::atomic<bool> handed{false};
};

gboolean run_posted(gpointer data) {
    auto* posted = static_cast<Posted*>(data);
    (void)posted->handed.load(std::memory_order_acquire);
    posted->work();
    return G_SOURCE_REMOVE;
}

void delete_posted(gpointer data) { delete static_cast<Posted*>(data); }

}  // namespace

void mark_main_thread() { main_thread_id = std::this_thread::get_id(); }

bool on_main_thread() { return main_thread_id.load() == std::this_thread::get_id(); }

void run_on_main(std::function<void()> work) {
    if (on_main_thread()) {
        work();
        return;
    }
    auto* posted = new Posted{std::move(work)};
    posted->handed.store(true, std::memory_order_release);
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, posted, delete_posted);
}

}  // namespace kelvane::shell::gtk
