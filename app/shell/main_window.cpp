/*
 * Brings the window back in three steps, each tried only if the one before succeeded. If show is
 * refused, the caller gets "show failed: " with the error, and focus is not requested.
 */
#include "app/shell/main_window.hpp"

namespace kelvane::shell {

Expected<void, std::string> bring_back(Window& window) {
    const auto step = [](const Expected<void, std::string>& result,
                         std::string_view operation) -> Expected<void, std::string> {
        if (!result) return unexpected(std::string(operation) + " failed: " + result.error());
        return {};
    };
    if (auto done = step(window.unminimize(), "unminimize"); !done) return done;
    if (auto done = step(window.show(), "show"); !done) return done;
    return step(window.set_focus(), "set focus");
}

}  // namespace kelvane::shell
