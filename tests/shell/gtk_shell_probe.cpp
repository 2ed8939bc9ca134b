// A program that builds the real shell with a page of its own and reports
// what reaches it, one line on standard output per event, for the tests
// under Xvfb. The scenario comes as the first argument; key=value arguments
// after it tune it. Lines on standard input drive the window.
//
//   window events:   "window-event resized", "window-event close_requested"
//   tray events:     "tray-event double_click", "tray-event menu_item show"
//   run events:      "run-event ready", "run-event exit_requested", ...
//   the last step:   "before-exit"; a task run later: "later NAME"
//   page calls:      "call NAME ARGS-JSON"; the page's reports: "report NAME VALUE-JSON"

#include "base/json.hpp"
#include "platform/console/diagnostics.hpp"
#include "platform/desktop/gtk_shell.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

namespace {

using namespace kelvane;
using namespace kelvane::shell;

// Worker threads print too, as the off-main command does, so each line and its newline go out
// under one lock and two events never share a line.
std::mutex print_mutex;
void say(const std::string& line) {
    std::lock_guard lock(print_mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    // When standard output is a pipe it is fully buffered, so without this flush a test waiting
    // for a line would not see it until the buffer filled.
    std::fflush(stdout);
}

// Both are filled by main before the loop starts and are only read afterwards, so worker threads
// may read them without a lock.
std::string scenario;
std::map<std::string, std::string> params;
// The fallback applies only when the key is absent. An argument such as "tray=" is present with an
// empty value and gives "", not the fallback.
std::string param(const std::string& key, const std::string& fallback = "") {
    const auto it = params.find(key);
    return it == params.end() ? fallback : it->second;
}

// Switched by the prevent-close and prevent-exit commands and read by the handlers that main sets
// up, so a test can change the answer to a close or an exit request while the program runs.
bool prevent_close = false;
bool prevent_exit = false;

// The setup step registers one of these and the "worker" call looks it up from another thread; the
// text in the reply shows that the registered object was found.
struct ProbeState {
    std::string text;
};

// A file that cannot be opened gives an empty string, not an error.
std::string read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The page: an early script that looks for the interface, an inline script
// the policy must refuse, and the script that runs the scenario.
constexpr const char* kIndexHtml = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>probe</title>
<script src="/early.js"></script>
<link rel="stylesheet" href="/main.css">
<script>window.__inlineRan = true;</script>
</head><body style="margin:0">
<div id="box">Kelvane shell probe</div>
<script src="/probe.js"></script>
</body></html>
)";

// The place a navigation ends up: its only script reports its own address, so a "report second"
// line proves that the page was loaded and that its bridge works.
constexpr const char* kSecondHtml = R"(<!doctype html>
<html><head><meta charset="utf-8"><script src="/second.js"></script></head><body></body></html>
)";

// Runs in the head, before the rest of the page, and stores the type as a string. The bridge
// scenario reads it later, when window.kelvane may have changed, and "undefined" there would mean
// the interface came after the first script.
constexpr const char* kEarlyJs = R"(window.__earlyKelvane = typeof window.kelvane;)";

constexpr const char* kSecondJs = R"(window.kelvane.invoke("report", { name: "second", value: location.href });)";

// Runs in a sub-frame of the page: posts to the message channel itself, as
// a same-origin frame can, and tells the page what came of it.
constexpr const char* kFrameJs = R"JS("use strict";
const out = { kelvane: typeof window.kelvane };
const handlers = window.webkit && window.webkit.messageHandlers;
out.channel = typeof (handlers && handlers.kelvane);
const told = function (posted) { out.posted = posted; parent.postMessage(out, "*"); };
try {
  const message = JSON.stringify({ id: 1, kind: "invoke", command: "load_config_for_frontend", args: {} });
  const reply = handlers.kelvane.postMessage(message);
  const late = new Promise(function (r) { setTimeout(function () { r("unanswered"); }, 1000); });
  Promise.race([reply.then(function (r) { return "answered " + r; }, function (e) { return "rejected " + e; }), late])
    .then(told);
} catch (e) {
  told("threw " + e.name);
}
)JS";

constexpr const char* kCss = R"(html, body { background: #2a6f97; color: white; font: 28px sans-serif; }
#box { padding: 40px; })";

// The script first asks the program for the scenario object and runs the function of that name
// with it; an unknown name falls back to idle, and an uncaught error becomes a "page-error"
// report. settle turns a rejection into plain data, so one refused call does not end the scenario,
// and it records the type of the rejected value. In bridge, the number 18446744073709551615 has no
// exact double, so it is sent as 18446744073709552000. In leave, the copy suffix makes each
// address different, so each image is a request of its own.
constexpr const char* kProbeJs = R"JS("use strict";
const k = window.kelvane;
function report(name, value) { return k.invoke("report", { name: name, value: value }); }
function wait(ms) { return new Promise(function (r) { setTimeout(r, ms); }); }
async function settle(promise) {
  try { return { resolved: JSON.stringify(await promise) }; }
  catch (e) { return { rejected: JSON.stringify(e), type: typeof e }; }
}
function loadImage(url) {
  return new Promise(function (resolve) {
    const img = new Image();
    img.onload = function () { resolve("loaded " + img.naturalWidth + "x" + img.naturalHeight); };
    img.onerror = function () { resolve("error"); };
    img.src = url;
    document.body.appendChild(img);
  });
}

const scenarios = {
  async bridge() {
    const answer = await k.invoke("probe", { n: 5, f: 1.5, big: 18446744073709551615, s: "é\u2028\"", o: { b: 1, a: 2 }, l: [true, null] });
    const out = {
      answer: JSON.stringify(answer),
      fail: await settle(k.invoke("fail", {})),
      defaults: await settle(k.invoke("echo")),
      dropped: await settle(k.invoke("drop", {})),
      twice: await settle(k.invoke("twice", {})),
      worker: await settle(k.invoke("worker", {})),
      cyclic: await settle((function () { const c = {}; c.c = c; return k.invoke("echo", c); })()),
      early: window.__earlyKelvane,
      frozen: Object.isFrozen(k),
      kept: (function () { try { window.kelvane = null; } catch (e) {} return window.kelvane === k; })(),
      separator: k.pathSeparator,
      fileUrl: k.localFileUrl("/tmp/a b/é#?%.png"),
      thumbnailUrl: k.localFileUrl("/tmp/a.png", 240),
      inlineRan: window.__inlineRan === true,
      linkLeft: document.querySelectorAll("kelvane-link").length,
    };
    await report("bridge", out);
  },
  async files(s) {
    const out = {};
    for (const name of Object.keys(s.paths)) out[name] = await loadImage(k.localFileUrl(s.paths[name]));
    await report("files", out);
  },
  async thumbnails(s) {
    const out = {};
    for (const name of Object.keys(s.cases)) {
      const c = s.cases[name];
      out[name] = await loadImage(c.width === undefined ? k.localFileUrl(c.path) : k.localFileUrl(c.path, c.width));
    }
    await report("thumbnails", out);
  },
  async leave(s) {
    // Thumbnails still being made when the page goes away.
    for (let i = 0; i < s.count; i++) {
      const img = new Image();
      img.src = k.localFileUrl(s.path, 120) + "&copy=" + i;
      document.body.appendChild(img);
    }
    await wait(50);
    location.href = "kelvane://localhost/second.html";
  },
  async guard() {
    const opened = window.open("https://example.com/", "_blank");
    const a = document.createElement("a");
    a.href = "kelvane://localhost/second.html";
    a.target = "_blank";
    document.body.appendChild(a);
    a.click();
    location.href = "https://example.com/";
    await wait(300);
    location.href = "kelvane-file://localhost/%2Fetc%2Fhostname";
    await wait(300);
    await report("guard", { opened: opened === null ? "null" : "a window", location: location.href });
    location.href = "kelvane://localhost/second.html";
  },
  async storage(s) {
    const before = localStorage.getItem("probe-theme");
    if (s.write) localStorage.setItem("probe-theme", s.write);
    await report("storage", { before: before });
  },
  async drop() {
    k.onFileDrop(function (e) { report("drop-event", { event: e, location: location.href }); });
    const unlisten = k.onFileDrop(function (e) { report("unlistened", e); });
    unlisten();
    await report("drop-ready", {});
  },
  async dialog(s) {
    await report("dialog-ready", {});
    await report("dialog", await settle(k.openDialog(s.options)));
  },
  async frame() {
    const heard = new Promise(function (r) { window.addEventListener("message", function (e) { r(e.data); }); });
    // The navigation guard keeps a frame from loading any address, srcdoc
    // included, but a frame's first empty document is the page's to write.
    const frame = document.createElement("iframe");
    document.body.appendChild(frame);
    frame.contentDocument.write('<script src="/frame.js"></script>');
    frame.contentDocument.close();
    const fromFrame = await heard;
    // The page's own calls go on as before.
    fromFrame.topFrame = await settle(k.invoke("echo", { from: "top" }));
    await report("frame", fromFrame);
  },
  async idle() {
    await report("page-ready", { location: location.href });
  },
};

(async function () {
  const s = await k.invoke("scenario", {});
  await (scenarios[s.name] || scenarios.idle)(s);
})().catch(function (e) { report("page-error", String(e && e.stack || e)); });
)JS";

// Serves the window's pages by exact path. The shell fetches its program icon here as well, so
// "icon=missing" makes that path fall through to the 404 at the end and the build fails on it.
PageResponse page(std::string_view path) {
    // Read once, on the first request for any path, and kept for the life of the process.
    static const std::string icon = read_file(KELVANE_TEST_ICON_PNG);
    // Scripts fall under default-src 'self', which has no 'unsafe-inline', so the inline script in
    // the index page is refused while its files run. Styles do allow inline, which the style
    // attribute on the body needs. Images may also come from the kelvane-file scheme, or the files
    // and thumbnails scenarios could load nothing.
    const std::string policy = "default-src 'self'; img-src 'self' kelvane-file:; style-src 'self' 'unsafe-inline'";
    auto html = [&](const char* body) {
        return PageResponse{200, "text/html; charset=utf-8", {{"Content-Security-Policy", policy}}, body};
    };
    if (path == "/index.html") return html(kIndexHtml);
    if (path == "/second.html") return html(kSecondHtml);
    if (path == "/early.js") return {200, "text/javascript", {}, kEarlyJs};
    if (path == "/second.js") return {200, "text/javascript", {}, kSecondJs};
    if (path == "/probe.js") return {200, "text/javascript", {}, kProbeJs};
    if (path == "/main.css") return {200, "text/css", {}, kCss};
    if (path == "/frame.js") return {200, "text/javascript", {}, kFrameJs};
    if (path == kIconPagePath && param("icon") != "missing") return {200, "image/png", {}, icon};
    return {404, "text/plain", {}, "not found"};
}

// Builds the object that the page receives as its scenario: the name, plus the fields that this
// scenario's function reads. The parameters are turned into JSON here because the page cannot see
// the command line.
json::Value scenario_value() {
    json::Object s;
    s.set("name", scenario);
    if (scenario == "files") {
        json::Object paths;
        // Only paths given on the command line are passed on. The page walks the keys it gets, so
        // a file left out is not tried and does not show up as an error.
        for (const char* key : {"fifo", "folder", "missing", "regular", "spaced"})
            if (params.count(key)) paths.set(key, param(key));
        s.set("paths", json::Value(std::move(paths)));
    }
    if (scenario == "thumbnails") {
        // case.<name>=<width or "none">:<path>
        json::Object cases;
        for (const auto& [key, value] : params) {
            if (!key.starts_with("case.")) continue;
            // Split at the first colon, so the path may hold more of them.
            // "case.small=120:/tmp/a.png" becomes the case "small" with width 120 and path
            // "/tmp/a.png".
            const auto colon = value.find(':');
            json::Object c;
            c.set("path", value.substr(colon + 1));
            const std::string width = value.substr(0, colon);
            // With "none" the key is left out altogether; the page tests for undefined and then
            // calls localFileUrl without a width, which asks for the file itself and not a
            // thumbnail.
            if (width != "none") c.set("width", std::uint64_t{std::stoull(width)});
            cases.set(key.substr(5), json::Value(std::move(c)));
        }
        s.set("cases", json::Value(std::move(cases)));
    }
    if (scenario == "leave") {
        s.set("path", param("path"));
        s.set("count", std::uint64_t{std::stoull(param("count", "1"))});
    }
    // Left out unless given: the page then only reads the stored value, so a second run can check
    // what an earlier one wrote.
    if (scenario == "storage" && params.count("write")) s.set("write", param("write"));
    if (scenario == "dialog") {
        auto options = json::parse(param("options", "{}"));
        // Text that is not valid JSON is passed to the page as null, so the dialog call is made
        // with null options.
        s.set("options", options ? *options : json::Value());
    }
    return json::Value(std::move(s));
}

// Answers each call from the page by its command name. The command is printed before it is
// handled, so calls that are left without an answer still show in the output.
void handle_call(PageCall call) {
    say("call " + call.command + " " + json::to_string(call.args));
    if (call.command == "scenario") {
        call.resolve(scenario_value());
    } else if (call.command == "probe") {
        json::Object answer;
        // The keys are set in the order z, a, m, which is not alphabetical, so the text the page
        // makes of the answer shows whether the order was kept on the way.
        answer.set("z", std::uint64_t{1});
        answer.set("a", json::Array{json::Value(true), json::Value()});
        answer.set("m", "x");
        call.resolve(json::Value(std::move(answer)));
    } else if (call.command == "fail") {
        call.reject(json::Value("body error: x"));
    } else if (call.command == "echo") {
        call.resolve(call.args);
    } else if (call.command == "drop") {
        // Dropped unanswered: the shell answers for it.
    } else if (call.command == "twice") {
        // Three answers to one call, each with its own text, so what the page gets tells which of
        // them counted.
        call.resolve(json::Value("first"));
        call.reject(json::Value("second"));
        call.resolve(json::Value("third"));
    } else if (call.command == "worker") {
        // The handle is copied first because the call, with its own handle inside, is moved into
        // the task on the next line.
        AppHandle app = call.app;
        app.spawn([call = std::move(call)] {
            // Null when nothing of this type was registered; the reply then says "missing" instead
            // of failing on the worker thread.
            auto* state = call.app.registry->try_state<ProbeState>();
            call.resolve(json::Value("from a worker, state " + (state ? state->text : std::string("missing"))));
        });
    } else if (call.command == "report") {
        // Each step copes with a missing part: arguments that are no object, or a name that is no
        // string, print as "?", and an absent value prints as null.
        const json::Object* args = call.args.as_object();
        const json::Value* name = args ? args->find("name") : nullptr;
        const json::Value* value = args ? args->find("value") : nullptr;
        const std::string name_text = name && name->as_string() ? *name->as_string() : "?";
        say("report " + name_text + " " + (value ? json::to_string(*value) : "null"));
        // The page's await is answered before the exit check below, so a scenario with a delayed
        // exit can go on to its next step.
        call.resolve(nullptr);
        // "exit-on=second exit-delay=200 exit-code=4" asks for an exit with code 4 about 200
        // milliseconds after the report named "second". The delay leaves time for work that the
        // page started before its report.
        const std::string exit_on = param("exit-on");
        if (!exit_on.empty() && exit_on == name_text) {
            const int delay = std::stoi(param("exit-delay", "0"));
            if (delay == 0) call.app.exit(std::stoi(param("exit-code", "0")));
            // GLib takes a plain function pointer, so the callback cannot capture the handle; the
            // static keeps a copy that is still there when the timer fires, after this call has
            // returned.
            static AppHandle later;
            later = call.app;
            g_timeout_add(static_cast<guint>(delay), [](gpointer) -> gboolean {
                later.exit(std::stoi(param("exit-code", "0")));
                return G_SOURCE_REMOVE;
            }, nullptr);
        }
    } else {
        call.reject(json::Value("command " + call.command + " not found"));
    }
}

// The tests compare these names letter for letter, as in "window-event resized kelvane", so a
// changed string here needs the same change there. The switch has no default, which lets the
// compiler point out an enumerator without a name.
const char* window_event_name(WindowEventKind kind) {
    switch (kind) {
        case WindowEventKind::resized: return "resized";
        case WindowEventKind::close_requested: return "close_requested";
        case WindowEventKind::other: return "other";
    }
    return "?";
}

const char* tray_event_name(TrayEventKind kind) {
    switch (kind) {
        case TrayEventKind::menu_item: return "menu_item";
        case TrayEventKind::left_click: return "left_click";
        case TrayEventKind::right_click: return "right_click";
        case TrayEventKind::double_click: return "double_click";
    }
    return "?";
}

const char* run_event_name(RunEventKind kind) {
    switch (kind) {
        case RunEventKind::ready: return "ready";
        case RunEventKind::exit_requested: return "exit_requested";
        case RunEventKind::stop_requested: return "stop_requested";
        case RunEventKind::display_lost: return "display_lost";
        case RunEventKind::exit: return "exit";
        case RunEventKind::other: return "other";
    }
    return "?";
}

// Turns a result into the word a test compares: an error gives "error " and its text, void gives
// "ok", a bool gives true or false, and a size gives a form like 920x680. The choice is made at
// compile time because a void result has no value to read; any further type must have width and
// height.
template <class T>
std::string outcome(const Expected<T, std::string>& r) {
    if (!r) return "error " + r.error();
    if constexpr (std::is_same_v<T, void>) {
        return "ok";
    } else if constexpr (std::is_same_v<T, bool>) {
        return *r ? "true" : "false";
    } else {
        return std::to_string(r->width) + "x" + std::to_string(r->height);
    }
}

// Null until the first run event arrives; until then commands are answered with "not ready". It
// points at the handle that the loop passes to the run handler and does not own it.
AppHandle* the_app = nullptr;

// One command line from the test.
void run_command(const std::string& line) {
    std::istringstream in(line);
    std::string word;
    in >> word;
    if (!the_app) return say("not ready");
    AppHandle& app = *the_app;
    // Looked up anew for each command, so once the window is destroyed the commands see that and
    // answer "no window" instead of using an old handle.
    const auto window = app.window("kelvane");
    if (word == "state") {
        if (!window) {
            say("state no window");
            return;
        }
        const auto work = window->work_area();
        std::ostringstream text;
        text << "state visible=" << outcome(window->is_visible()) << " minimized=" << outcome(window->is_minimized())
             << " size=" << outcome(window->inner_size()) << " scale=" << window->scale_factor() << " work=";
        if (work)
            text << work->width << "x" << work->height;
        else
            text << "none";
        say(text.str());
    } else if (word == "xid") {
        // The X window of the main window, for the X tools.
        for (GList* l = gtk_window_list_toplevels(); l; l = l->next) {
            GtkWindow* w = GTK_WINDOW(l->data);
            // The title has to match the one main sets. Popups such as the tray menu are of
            // another window type, and a window that is not realized has no X id yet; with no
            // match, nothing is printed.
            if (gtk_window_get_window_type(w) == GTK_WINDOW_TOPLEVEL && g_strcmp0(gtk_window_get_title(w), "Kelvane") == 0 &&
                gtk_widget_get_window(GTK_WIDGET(w)))
                say("xid " + std::to_string(GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(w)))));
        }
    } else if (word == "hide" || word == "show" || word == "unminimize" || word == "focus") {
        if (!window) return say(word + " no window");
        // The operations are callable members of one type, so one is picked by name here and
        // called below. Any word but the first three means focus, as the enclosing test admits
        // only these four.
        auto op = word == "hide" ? window->hide : word == "show" ? window->show
                  : word == "unminimize"          ? window->unminimize
                                                  : window->set_focus;
        say(word + " " + outcome(op()));
    } else if (word == "resize") {
        // Read as doubles so that a fraction such as 700.4 reaches the shell unrounded. A number
        // that is missing stays 0, and the shell answers that with an error.
        double w = 0, h = 0;
        in >> w >> h;
        if (!window) return say("resize no window");
        say("resize " + outcome(window->set_inner_size({w, h})));
    } else if (word == "lookup") {
        std::string label;
        in >> label;
        say("lookup " + label + " " + (app.window(label) ? "found" : "none"));
    } else if (word == "off-main") {
        // Window operations from a worker thread are refused, not run.
        std::thread([window] { say("off-main " + outcome(window->is_visible())); }).join();
    } else if (word == "prevent-close") {
        in >> word;
        // The word now holds the argument, and anything but "on" switches the flag off. The line
        // printed next tells the test that the flag is set before it goes on to close the window.
        prevent_close = word == "on";
        say("prevent-close " + word);
    } else if (word == "prevent-exit") {
        in >> word;
        prevent_exit = word == "on";
        say("prevent-exit " + word);
    } else if (word == "destroy") {
        // Destroying a widget sends no delete event, so the close handler has no say, unlike a
        // close by the window manager. Nothing is printed here; the test waits for the exit
        // request that follows the loss of the last window.
        for (GList* l = gtk_window_list_toplevels(); l; l = l->next)
            if (gtk_window_get_window_type(GTK_WINDOW(l->data)) == GTK_WINDOW_TOPLEVEL && !GTK_IS_MENU(l->data) &&
                gtk_widget_get_visible(GTK_WIDGET(l->data)))
                gtk_widget_destroy(GTK_WIDGET(l->data));
    } else if (word == "later") {
        int delay = 0;
        std::string name;
        in >> delay >> name;
        // The name is captured by value because the task runs after this function and its locals
        // are gone. The delay is in milliseconds.
        app.run_later(std::chrono::milliseconds(delay), [name] { say("later " + name); });
    } else if (word == "exit") {
        int code = 0;
        in >> code;
        app.exit(code);
    } else if (word == "exit-from-worker") {
        int code = 0;
        in >> code;
        // The handle is copied into the task, which may still be running after this command has
        // returned.
        app.spawn([app, code] { app.exit(code); });
    } else {
        say("unknown command " + word);
    }
}

// Runs on the main loop, where window operations are allowed, and handles one line per call; the
// next line brings the next call.
gboolean on_input(GIOChannel* channel, GIOCondition, gpointer) {
    gchar* text = nullptr;
    gsize length = 0;
    const GIOStatus status = g_io_channel_read_line(channel, &text, &length, nullptr, nullptr);
    if (status == G_IO_STATUS_NORMAL && text) {
        // The length includes the line ending, which is stripped next; a line that is then empty
        // is ignored.
        std::string line(text, length);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        if (!line.empty()) run_command(line);
    }
    g_free(text);
    // At end of input the watch has to go, since a closed pipe stays ready and the loop would call
    // back without a pause. The program itself keeps running.
    return status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: gtk_shell_probe SCENARIO [key=value...]\n");
        // Distinct from the other codes of this program: 1 for a failed build and 3 for a timeout.
        return 2;
    }
    scenario = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto eq = arg.find('=');
        // Split at the first equals sign, so a value may contain more of them. An argument without
        // one becomes a key with an empty value, and a repeated key keeps its last value.
        params[arg.substr(0, eq)] = eq == std::string::npos ? "" : arg.substr(eq + 1);
    }

    Registrations registrations;
    registrations.command_handler = handle_call;
    // Runs while the application is being built. An error returned here fails the build, and its
    // text is what main then writes to standard error.
    registrations.setup = [](AppHandle& app) -> Expected<void, std::string> {
        say("setup");
        if (param("setup") == "fail") return unexpected(std::string("setup refused: test"));
        // The value is two numbers in one argument, as in "size=1000 700". It is applied before
        // the first run event, which lets a test check that the window opens at this size without
        // a resize event.
        if (params.count("size")) {
            double w = 0, h = 0;
            std::istringstream(param("size")) >> w >> h;
            const auto window = app.window("kelvane");
            say("setup resize " + (window ? outcome(window->set_inner_size({w, h})) : std::string("no window")));
        }
        app.registry->manage(std::make_unique<ProbeState>(ProbeState{"registered"}));
        return {};
    };
    // With "tray=none" the field is left unset, which is how a program asks for no icon. The order
    // of the items matters to the tray test, which reaches them by counting presses of the Down
    // key.
    if (param("tray") != "none") {
        TrayMenu menu;
        menu.append_item("show", "表示");
        menu.append_separator();
        menu.append_item("quit", "閉じる");
        registrations.tray = menu;
    }
    // Window is qualified because the X11 headers declare a global type of the same name, and the
    // bare name would be ambiguous here.
    registrations.window_event_handler = [](const WindowEvent& event, shell::Window& window, AppHandle&) {
        say(std::string("window-event ") + window_event_name(event.kind) + " " + window.label);
        if (event.kind == WindowEventKind::close_requested && prevent_close) {
            // Hidden first, then the close is cancelled: the window leaves the screen but still
            // exists, and the show command can bring it back.
            say("hide " + outcome(window.hide()));
            event.prevent_close();
        }
    };
    registrations.tray_event_handler = [](AppHandle& app, const TrayEvent& event) {
        say(std::string("tray-event ") + tray_event_name(event.kind) +
            (event.kind == TrayEventKind::menu_item ? " " + event.menu_id : ""));
        // The code 7 is used nowhere else in the program, so a test that sees it knows that the
        // quit item ended the process.
        if (event.kind == TrayEventKind::menu_item && event.menu_id == "quit") app.exit(7);
    };

    registrations.before_exit = [](AppHandle&) { say("before-exit"); };

    WindowSettings window;
    // The label is the key for looking the window up, and the title is what the xid command and
    // the X tools see. They differ only in case, so a lookup by the title has to find nothing.
    window.label = "kelvane";
    window.title = "Kelvane";
    window.start_page = "index.html";
    window.size = {920, 680};
    window.min_size = {400, 300};
    window.transparent = param("transparent", "yes") == "yes";
    window.file_drop = true;

    auto app = build_gtk_application(std::move(registrations), std::move(window), page);
    if (!app) {
        platform::write_diagnostic_line(app.error());
        // Without a display there are no windows to count, so a build that failed for want of one
        // prints no "toplevels left" line.
        if (gdk_display_get_default()) {
            // What a failed build left behind: nothing may stay on the screen.
            int left = 0;
            GList* toplevels = gtk_window_list_toplevels();
            for (GList* l = toplevels; l; l = l->next)
                if (gtk_widget_get_visible(GTK_WIDGET(l->data)) || gtk_widget_get_realized(GTK_WIDGET(l->data)))
                    ++left;
            g_list_free(toplevels);
            say("toplevels left " + std::to_string(left));
        }
        return 1;
    }

    GIOChannel* input = g_io_channel_unix_new(0);
    // Hang-up is watched as well as input, so a closed standard input reaches the callback, which
    // then removes the watch.
    g_io_add_watch(input, GIOCondition(G_IO_IN | G_IO_HUP), on_input, nullptr);
    // Nothing on the screen may wait for ever if a test goes wrong.
    g_timeout_add_seconds(std::stoi(param("timeout", "30")), [](gpointer) -> gboolean {
        say("probe timed out");
        // _exit skips the flush of the C streams, along with exit handlers and static destructors
        // that could themselves block, so the output is flushed by hand first.
        std::fflush(nullptr);
        _exit(3);
    }, nullptr);

    run_application(std::move(*app), [](AppHandle& app, RunEvent& event) {
        // Set before the event is printed, so a test that has seen "run-event ready" can send
        // commands and not get "not ready".
        the_app = &app;
        say(std::string("run-event ") + run_event_name(event.kind));
        if (event.kind == RunEventKind::exit_requested && prevent_exit) event.prevent_exit();
    });
}
