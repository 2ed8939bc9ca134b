#pragma once

// The script interface the shell injects into its page, and the texts that
// cross between that script and the native side. Everything crosses as JSON
// text: the web view's own value passing reorders object keys and turns
// every number into a double, so neither side hands it objects.

#include "base/expected.hpp"
#include "base/json.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace kelvane::shell {

// The script, run at document start in the top frame of the page's origin:
// it defines window.kelvane before any page script runs. Its calls go to
// the shell through a channel script of the shell's own, run beside it.
std::string_view page_interface_script();

// What the interface script and a channel script share: the DOM node they
// meet at, which no page script ever sees (the first of the two to run puts
// it in the document, the second takes it out again), and its events, a
// call for the shell and a reply for the page ("ID REPLY"). Each script
// names them in its own text.
inline constexpr std::string_view kPageLinkNode = "kelvane-link";
inline constexpr std::string_view kPageCallEvent = "kelvane-call";
inline constexpr std::string_view kPageReplyEvent = "kelvane-reply";

// True for a URL of the program's own page origin (kelvane://localhost/...).
bool is_own_page_url(std::string_view url);

// One message from the page: {"id":..,"kind":"invoke","command":..,"args":..},
// {"id":..,"kind":"dialog","options":..}, or {"id":..,"kind":"scheme",
// "scheme":"dark"|"light"}, the colour scheme the page shows now.
struct PageMessage {
    enum class Kind { invoke, dialog, scheme };
    Kind kind = Kind::invoke;
    std::string command;  // invoke
    json::Value args;     // invoke; null when the page sent none
    json::Value options;  // dialog; null when the page sent none
    bool dark = false;    // scheme
};

Expected<PageMessage, std::string> parse_page_message(std::string_view text);

// The reply texts the injected script parses: {"ok":true,"value":V} and
// {"ok":false,"error":V}.
std::string resolved_reply(const json::Value& value);
std::string rejected_reply(const json::Value& error);

// A script that hands one file-drop event to the page's subscribers.
enum class FileDropKind { hover, drop, cancel };
std::string file_drop_script(FileDropKind kind, const std::vector<std::string>& paths);

}  // namespace kelvane::shell
