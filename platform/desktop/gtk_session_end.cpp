#include "platform/desktop/gtk_session_end.hpp"

#include <glib-unix.h>

#include <X11/Xlib.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <unistd.h>
#include <utility>

namespace kelvane::shell::gtk {

namespace {

using Action = std::function<void()>;

gboolean on_stop_signal(gpointer data) {
    (*static_cast<Action*>(data))();
    return G_SOURCE_CONTINUE;
}

void delete_action(gpointer data) { delete static_cast<Action*>(data); }

struct DisplayLoss {
    Action on_lost;
    int exit_code = 1;
    bool seen = false;
};

DisplayLoss& display_loss() {
    static DisplayLoss loss;
    return loss;
}

// Xlib ends the process itself when this returns, so it never does. Should
// the action touch the display after all, the error comes back here and the
// process ends without running it twice.
int on_display_io_error(Display*) {
    DisplayLoss& loss = display_loss();
    if (!loss.seen) {
        loss.seen = true;
        if (loss.on_lost) loss.on_lost();
    }
    std::fflush(nullptr);
    _exit(loss.exit_code);
}

}  // namespace

void watch_stop_signals(std::function<void()> on_stop) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        g_unix_signal_add_full(G_PRIORITY_DEFAULT, signal, on_stop_signal, new Action(on_stop), delete_action);
}

void watch_display_loss(std::function<void()> on_lost, int exit_code) {
    DisplayLoss& loss = display_loss();
    loss.on_lost = std::move(on_lost);
    loss.exit_code = exit_code;
    XSetIOErrorHandler(on_display_io_error);
}

}  // namespace kelvane::shell::gtk
