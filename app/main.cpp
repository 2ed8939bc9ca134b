#ifdef KELVANE_DESKTOP_SHELL

#include "app/shell/dispatcher.hpp"
#include "app/shell/main_window.hpp"
#include "app/shell/run_events.hpp"
#include "app/shell/setup.hpp"
#include "app/shell/single_start.hpp"
#include "app/shell/start_requests.hpp"
#include "app/shell/tray_events.hpp"
#include "app/shell/window_events.hpp"
#include "platform/console/diagnostics.hpp"
#include "platform/shell/shell.hpp"
#include "platform/process/standard_streams.hpp"

#include <string>
#include <utility>

int main() {
    using namespace kelvane::shell;
    // Before anything opens a file, so that no file takes a closed stream's
    // number and gets the diagnostics.
    kelvane::platform::open_null_on_closed_standard_streams();
    // Before the settings, the wallpaper, a window or the tray icon: a start
    // from the folder of a running program only brings that one's window up.
    StartDecision start = claim_program_folder_or_hand_over();
    if (start.exit_code) return *start.exit_code;

    const MenuEntry show{std::string(kShowMenuId), "表示"};
    const MenuEntry quit{std::string(kQuitMenuId), "閉じる"};
    TrayMenu menu;
    menu.append_item(show.id, show.label);
    menu.append_separator();
    menu.append_item(quit.id, quit.label);

    Registrations registrations;
    registrations.command_handler = dispatch_frontend_command;
    registrations.setup = setup_app;
    registrations.tray = std::move(menu);
    registrations.window_event_handler = handle_window_event;
    registrations.tray_event_handler = handle_tray_event;
    registrations.before_exit = store_pending_window_size;

    WindowSettings window;
    window.label = kMainWindowLabel;
    window.title = kMainWindowTitle;
    window.start_page = kStartPage;
    window.size = kMainWindowSize;
    window.min_size = kMainWindowMinSize;
    window.transparent = true;
    window.file_drop = true;
    window.visible = true;
    window.focused = true;

    auto app = build_application(std::move(registrations), std::move(window));
    if (!app) {
        kelvane::platform::write_diagnostic_line("error while running application: " + app.error());
        return 1;
    }
    kelvane::platform::FolderClaim* claim = start.claim.get();
    run_application(std::move(*app), [claim](AppHandle& app, RunEvent& event) {
        // From the loop's first event on, the window is there to be shown.
        if (event.kind == RunEventKind::ready && claim) answer_later_starts(*claim, app);
        handle_run_event(app, event);
    });
}

#else

// Without the desktop shell the program does its start-up load and ends.
#include "app/core/config_load.hpp"
#include "app/shell/single_start.hpp"
#include "platform/process/standard_streams.hpp"

int main() {
    kelvane::platform::open_null_on_closed_standard_streams();
    // There is no window to bring up for a later start yet: it says so and
    // ends, and the load runs under the claim.
    const kelvane::shell::StartDecision start = kelvane::shell::claim_program_folder_or_hand_over();
    if (start.exit_code) return *start.exit_code;
    kelvane::load_config_or_default();
    return 0;
}

#endif
