/*
 * Holds the script that gives the page its window.kelvane object, and builds or reads the JSON
 * texts that pass between that script and the native side. A call from the page becomes a numbered
 * message, which parse_page_message turns into a PageMessage; the outcome goes back as a reply
 * text that settles the promise waiting under that number. File drops go one way only, as a small
 * script that calls a function the injected script has defined, so the injected script must have
 * run first.
 */
#include "platform/shell/page_interface.hpp"

#include "platform/shell/page_server.hpp"

namespace kelvane::shell {

namespace {

// The interface reaches the shell's message channel through the link node
// and its events (page_interface.hpp). The built-ins it relies on are taken
// at document start, before a page script could replace them.
constexpr std::string_view kScript = R"JS((function () {
  "use strict";
  const root = document.documentElement || document;
  let link = document.querySelector("kelvane-link");
  if (link) link.remove();
  else link = root.appendChild(document.createElement("kelvane-link"));
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const encode = encodeURIComponent;
  const freeze = Object.freeze;
  const define = Object.defineProperty;
  const fromList = Array.from;
  const Custom = CustomEvent;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const apply = Reflect.apply;
  const indexOf = String.prototype.indexOf;
  const slice = String.prototype.slice;
  const toNumber = Number;
  const pending = new Map();
  const computedStyle = window.getComputedStyle.bind(window);
  const darkQuery = window.matchMedia("(prefers-color-scheme: dark)");
  const Observer = window.MutationObserver;
  let nextId = 1;

  link.addEventListener("kelvane-reply", function (event) {
    const text = String(event.detail);
    const space = apply(indexOf, text, [" "]);
    if (space < 1) return;
    const id = toNumber(apply(slice, text, [0, space]));
    const waiting = pending.get(id);
    if (!waiting) return;
    pending.delete(id);
    const reply = parse(apply(slice, text, [space + 1]));
    if (reply.ok) waiting.resolve(reply.value);
    else waiting.reject(reply.error);
  });

  function send(message) {
    let text;
    try {
      text = stringify(message);
    } catch (e) {
      return Promise.reject(String(e));
    }
    return new Promise(function (resolve, reject) {
      pending.set(message.id, { resolve: resolve, reject: reject });
      apply(dispatch, link, [new Custom("kelvane-call", { detail: text })]);
    });
  }

  // The colour scheme the page shows, so that the shell's own widgets (a
  // select's popup above all) match it. The page's root carries it; it
  // changes with the root's attributes or the system's preference.
  let shownScheme = null;
  function reportScheme() {
    const schemes = String(computedStyle(document.documentElement).colorScheme || "").split(" ");
    const dark = schemes.includes("dark") && (!schemes.includes("light") || darkQuery.matches);
    const scheme = dark ? "dark" : "light";
    if (scheme === shownScheme) return;
    shownScheme = scheme;
    send({ id: nextId++, kind: "scheme", scheme: scheme }).catch(function () {});
  }
  document.addEventListener("DOMContentLoaded", function () {
    reportScheme();
    new Observer(reportScheme).observe(document.documentElement, { attributes: true });
    darkQuery.addEventListener("change", reportScheme);
  });

  const dropHandlers = new Set();
  function dispatchFileDrop(payloadText) {
    const payload = parse(payloadText);
    for (const handler of fromList(dropHandlers)) {
      try {
        handler({ payload: payload });
      } catch (e) {
        setTimeout(function () { throw e; });
      }
    }
  }
  define(window, "__kelvaneFileDrop", { value: dispatchFileDrop });

  define(window, "kelvane", {
    enumerable: true,
    value: freeze({
      pathSeparator: "/",
      invoke(command, args) {
        return send({ id: nextId++, kind: "invoke", command: String(command), args: args === undefined ? {} : args });
      },
      localFileUrl(path, width) {
        const url = "kelvane-file://localhost/" + encode(path);
        return width === undefined ? url : url + "?width=" + encode(String(width));
      },
      openDialog(options) {
        return send({ id: nextId++, kind: "dialog", options: options === undefined ? {} : options });
      },
      onFileDrop(handler) {
        const entry = function (event) { handler(event); };
        dropHandlers.add(entry);
        return function () { dropHandlers.delete(entry); };
      },
    }),
  });
})();
)JS";

// The text carries no id. The script's reply listener expects the call's id and one space in front
// of it, as in 7 {"ok":true,"value":null}, and drops a text without them.
std::string reply_text(bool ok, const json::Value& value) {
    json::Object reply;
    reply.set("ok", ok);
    reply.set(ok ? "value" : "error", value);
    return json::to_string(json::Value(std::move(reply)));
}

// The script names the node and events it shares with a channel script.
static_assert(kScript.find(kPageLinkNode) != std::string_view::npos);
// A name changed in the header but not in the script would leave calls or replies unheard without
// any error; these checks stop the build instead.
static_assert(kScript.find(kPageCallEvent) != std::string_view::npos);
static_assert(kScript.find(kPageReplyEvent) != std::string_view::npos);

}  // namespace

// Each call is stored under its id before its event is sent, so even a reply that comes during the
// dispatch finds its promise; the entry is removed on the first reply, and a second one is
// ignored. The colour scheme is sent once the document is parsed and then only when it changes: a
// root with "light dark" counts as dark only while the system prefers dark. Each drop subscription
// gets its own wrapper, so a handler added twice runs twice, and one that throws does not keep the
// others from running.
std::string_view page_interface_script() { return kScript; }

// The comparison is exact, letter case included; the bare origin counts as the page's own, while a
// port after the host does not.
bool is_own_page_url(std::string_view url) {
    if (!url.starts_with(kPageOrigin)) return false;
    const std::string_view rest = url.substr(kPageOrigin.size());
    // The origin must end here: "kelvane://localhost.example/" is another host.
    return rest.empty() || rest.front() == '/';
}

// Checks only what the message's kind needs: unknown keys are ignored, and the id is neither
// required nor kept, so a caller that has to reply must get it from the text itself. The pointers
// taken below lead into the parsed value, so what the message keeps is copied out of it.
Expected<PageMessage, std::string> parse_page_message(std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed) return unexpected("malformed page message: " + parsed.error().to_string());
    const json::Object* object = parsed->as_object();
    if (!object) return unexpected(std::string("malformed page message: not an object"));
    const json::Value* kind = object->find("kind");
    // A missing key and a value that is not a string both end as a null pointer, so one test
    // covers the two; command and scheme are read the same way.
    const std::string* kind_text = kind ? kind->as_string() : nullptr;
    if (!kind_text) return unexpected(std::string("malformed page message: no kind"));

    PageMessage message;
    if (*kind_text == "invoke") {
        message.kind = PageMessage::Kind::invoke;
        const json::Value* command = object->find("command");
        const std::string* command_text = command ? command->as_string() : nullptr;
        if (!command_text) return unexpected(std::string("malformed page message: no command"));
        message.command = *command_text;
        // The arguments may be JSON of any type; their shape is left to whoever handles the
        // command.
        if (const json::Value* args = object->find("args")) message.args = *args;
    } else if (*kind_text == "dialog") {
        message.kind = PageMessage::Kind::dialog;
        if (const json::Value* options = object->find("options")) message.options = *options;
    } else if (*kind_text == "scheme") {
        message.kind = PageMessage::Kind::scheme;
        const json::Value* scheme = object->find("scheme");
        const std::string* scheme_text = scheme ? scheme->as_string() : nullptr;
        // Any other word is an error rather than light, so a misspelt scheme does not pass
        // unnoticed.
        if (!scheme_text || (*scheme_text != "dark" && *scheme_text != "light"))
            return unexpected(std::string("malformed page message: no scheme"));
        message.dark = *scheme_text == "dark";
    } else {
        return unexpected("unknown page message kind " + json::describe_string(*kind_text));
    }
    return message;
}

std::string resolved_reply(const json::Value& value) { return reply_text(true, value); }
std::string rejected_reply(const json::Value& error) { return reply_text(false, error); }

std::string file_drop_script(FileDropKind kind, const std::vector<std::string>& paths) {
    json::Object payload;
    switch (kind) {
        case FileDropKind::hover: payload.set("type", "hover"); break;
        case FileDropKind::drop: payload.set("type", "drop"); break;
        case FileDropKind::cancel: payload.set("type", "cancel"); break;
    }
    // A cancel event has no "paths" key at all, even if the caller passed some; a hover or drop
    // without paths carries an empty list.
    if (kind != FileDropKind::cancel) {
        json::Array list;
        for (const std::string& p : paths) list.emplace_back(p);
        payload.set("paths", json::Value(std::move(list)));
    }
    // The payload goes in as a string literal, parsed by the page's side, so
    // its text is the same JSON that every other answer uses.
    const std::string payload_text = json::to_string(json::Value(std::move(payload)));
    // Encoded a second time, the JSON text becomes a quoted literal, so quotes and backslashes in
    // a file name cannot end it early. A cancel gives
    // window.__kelvaneFileDrop("{\"type\":\"cancel\"}"); and the page's side parses the string
    // back into an object.
    return "window.__kelvaneFileDrop(" + json::to_string(json::Value(payload_text)) + ");";
}

}  // namespace kelvane::shell
