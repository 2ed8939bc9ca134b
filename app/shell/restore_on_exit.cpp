#include "app/shell/restore_on_exit.hpp"

#include "app/core/wallpaper.hpp"
#include "app/shell/state_access.hpp"

namespace kelvane::shell {

void restore_startup_wallpaper_last(AppHandle& app, std::string_view caller) {
    AppState& state = registered_app_state(app, caller);
    const auto startup = state.startup_wallpaper.copy();
    // After the time limit the restore goes ahead all the same; only the one
    // hanging call could then still land after it.
    registered_rotation_control(app, caller).stop_and_wait(kRotationStopTimeout);
    if (startup) apply_wallpaper(*startup);
}

void quit_program(AppHandle& app, std::string_view caller) {
    restore_startup_wallpaper_last(app, caller);
    app.exit(0);
}

}  // namespace kelvane::shell
