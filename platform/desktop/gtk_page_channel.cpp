#include "platform/desktop/gtk_page_channel.hpp"

#include "platform/shell/page_interface.hpp"

namespace kelvane::shell::gtk {

namespace {

// WebKit gives every frame of the page, and every script in it, the message
// channels of the world they are registered in. So the channel lives in a
// world of its own, where only the channel script runs, in the top frame;
// the page's interface reaches it through a DOM node that the two scripts
// share and no page script ever sees: the first of them to run puts it in
// the document, the second takes it out again, both before any page script
// runs. Texts cross on events of that node.
//
// The built-ins each script relies on are taken at document start, before a
// page script could replace them.
constexpr std::string_view kChannelScript = R"JS((function () {
  "use strict";
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kelvane;
  // Without its channel every call fails rather than waits.
  const post = channel ? channel.postMessage.bind(channel)
                       : function () { return Promise.reject("the program's message channel is missing"); };
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const Custom = CustomEvent;
  const root = document.documentElement || document;
  let link = document.querySelector("kelvane-link");
  if (link) link.remove();
  else link = root.appendChild(document.createElement("kelvane-link"));
  // A reply goes as it came, after its call's id and a space: it can be the
  // whole list, and wrapped in a JSON text of its own it would be encoded and
  // read once more.
  const answer = function (id, reply) {
    link.dispatchEvent(new Custom("kelvane-reply", { detail: String(id) + " " + reply }));
  };
  link.addEventListener("kelvane-call", function (event) {
    const text = String(event.detail);
    let id = null;
    try { id = parse(text).id; } catch (e) {}
    post(text).then(function (replyText) { answer(id, String(replyText)); },
                    function (e) { answer(id, stringify({ ok: false, error: String(e) })); });
  });
})();
)JS";

// The node and events it shares with the interface script, and the channel
// it posts to.
static_assert(kChannelScript.find(kPageLinkNode) != std::string_view::npos);
static_assert(kChannelScript.find(kPageCallEvent) != std::string_view::npos);
static_assert(kChannelScript.find(kPageReplyEvent) != std::string_view::npos);
constexpr bool posts_to_the_channel() {
    constexpr std::string_view handlers = "window.webkit.messageHandlers.";
    const auto at = kChannelScript.find(handlers);
    return at != std::string_view::npos && kChannelScript.substr(at + handlers.size()).starts_with(kMessageChannel);
}
static_assert(posts_to_the_channel());

}  // namespace

std::string_view page_channel_script() { return kChannelScript; }

}  // namespace kelvane::shell::gtk
