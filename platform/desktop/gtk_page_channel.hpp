#pragma once

// WebKitGTK's side of the page's message channel: its name, the script
// world it is registered in, and the channel script that runs in that world
// beside the page interface script.

#include <string_view>

namespace kelvane::shell::gtk {

// The name of the script message channel (window.webkit.messageHandlers.NAME).
inline constexpr std::string_view kMessageChannel = "kelvane";
// The script world the channel is registered in: no page script runs there.
inline constexpr std::string_view kChannelWorld = "kelvane-channel";

// The interface script's partner in the channel's world, run at the same
// time in the same frame: it posts what the interface hands it and hands
// back the replies.
std::string_view page_channel_script();

}  // namespace kelvane::shell::gtk
