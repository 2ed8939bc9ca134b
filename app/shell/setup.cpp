#include "app/shell/setup.hpp"

#include "app/core/app_state.hpp"
#include "app/core/config_load.hpp"
#include "app/core/rotation.hpp"
#include "app/core/wallpaper.hpp"
#include "app/shell/main_window.hpp"
#include "app/shell/window_events.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

namespace kelvane::shell {

namespace {

double restored_length(std::uint32_t stored, double scale, std::optional<double> limit, double minimum) {
    double length = static_cast<double>(stored) / scale;
    if (limit) length = std::min(length, *limit);
    // The minimum wins over a work area smaller than it: the window cannot
    // be made smaller anyway.
    return std::max(length, minimum);
}

}  // namespace

LogicalSize restored_window_size(std::uint32_t stored_width, std::uint32_t stored_height, double scale_factor,
                                 const std::optional<LogicalSize>& work_area) {
    const double scale = std::isfinite(scale_factor) && scale_factor > 0 ? scale_factor : 1.0;
    std::optional<double> max_width, max_height;
    if (work_area) {
        max_width = work_area->width;
        max_height = work_area->height;
    }
    return {restored_length(stored_width, scale, max_width, kMainWindowMinSize.width),
            restored_length(stored_height, scale, max_height, kMainWindowMinSize.height)};
}

Expected<void, std::string> setup_app(AppHandle& app) {
    // First, so that it is the desktop's own wallpaper and not anything the
    // loading of the settings could lead to.
    std::optional<std::filesystem::path> startup = current_wallpaper();
    AppConfig config = load_config_or_default();

    std::optional<Window> window = app.window ? app.window(kMainWindowLabel) : std::nullopt;
    if (window && config.windowWidth && config.windowHeight) {
        const LogicalSize size = restored_window_size(*config.windowWidth, *config.windowHeight,
                                                      window->scale_factor(), window->work_area());
        // A refused resize leaves the configured size, which is fine.
        (void)window->set_inner_size(size);
    }

    app.registry->manage(std::make_unique<AppState>(std::move(startup), std::move(config)));
    app.registry->manage(std::make_unique<RotationControl>());
    app.registry->manage(std::make_unique<PendingWindowSize>());
    return {};
}

}  // namespace kelvane::shell
