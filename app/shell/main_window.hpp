#pragma once

// The program's one window as it is configured at build time. The setup step
// and the tray handler look it up by its label.

#include "platform/shell/shell.hpp"

#include <string>
#include <string_view>

namespace kelvane::shell {

inline constexpr std::string_view kMainWindowLabel = "kelvane";
inline constexpr std::string_view kMainWindowTitle = "Kelvane";
inline constexpr std::string_view kStartPage = "index.html";
inline constexpr LogicalSize kMainWindowSize{920, 680};
inline constexpr LogicalSize kMainWindowMinSize{400, 300};

// Un-minimises the window, shows it and gives it the focus, in this order:
// how the tray's "show" brings it back. The first refusal ends it, as
// "<operation> failed: <error>".
Expected<void, std::string> bring_back(Window& window);

}  // namespace kelvane::shell
