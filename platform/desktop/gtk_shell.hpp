#pragma once

// The GTK shell's own entry: build_application with the page files given
// as a function, so the program passes its embedded page and a test passes
// a page of its own. No toolkit type appears here.

#include "platform/shell/page_server.hpp"
#include "platform/shell/shell.hpp"

#include <functional>
#include <string_view>

namespace kelvane::shell {

// Answers one URL path of the page scheme ("/index.html"); an HTML answer
// carries its own policy header.
using PageSource = std::function<PageResponse(std::string_view url_path)>;

// The program icon among the page files: window and tray show it.
inline constexpr std::string_view kIconPagePath = "/assets/32x32.png";

// build_application with these page files.
Expected<std::unique_ptr<Application>, std::string> build_gtk_application(Registrations registrations,
                                                                          WindowSettings window, PageSource pages);

}  // namespace kelvane::shell
