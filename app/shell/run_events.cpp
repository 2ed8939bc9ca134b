#include "app/shell/run_events.hpp"

#include "app/core/rotation.hpp"
#include "app/shell/restore_on_exit.hpp"
#include "app/shell/state_access.hpp"

#include <utility>

namespace kelvane::shell {

namespace {

void start_rotation(AppHandle& app) {
    // The registry owns the control for the rest of the run, and the task's
    // own copy of the handle keeps the registry alive.
    RotationControl& control = registered_rotation_control(app, "ready");
    AppHandle copy = app;
    app.spawn([copy = std::move(copy), &control] { wallpaper_rotation_loop(app_state_lookup(copy), control); });
}

}  // namespace

void handle_run_event(AppHandle& app, RunEvent& event) {
    switch (event.kind) {
        case RunEventKind::ready:
            start_rotation(app);
            break;
        case RunEventKind::exit_requested:
            // The exit is not cancelled: it goes ahead once the wallpaper is back.
            restore_startup_wallpaper_last(app, "exit request");
            break;
        case RunEventKind::stop_requested:
            // A logout or a service stop ends the program as its own quit does.
            quit_program(app, "stop signal");
            break;
        case RunEventKind::display_lost:
            // Setting the wallpaper needs no display; the shell then ends the process.
            restore_startup_wallpaper_last(app, "display lost");
            break;
        case RunEventKind::exit:
        case RunEventKind::other:
            break;
    }
}

}  // namespace kelvane::shell
