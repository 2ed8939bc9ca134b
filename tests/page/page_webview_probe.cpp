// The settings page in the real web view: the GTK shell with the program's
// embedded page files, each HTML answer with a fresh nonce as the program
// serves it, and page commands answered like the program's from a record
// given on the command line. For the tests under Xvfb; one line on standard
// output per event:
//
//   "served PATH NONCE"       an HTML file went out with this style nonce
//   "call NAME ARGS-JSON"     the page called a command
//   "eval ID RESULT-JSON"     the answer to an "eval ID ..." line, made by
//                             the page's JSON.stringify ("undefined" for
//                             nothing), so object keys keep their order
//   "eval ID error: MESSAGE"  the same when the script failed
//
//   "requested URL"           the web view began to load a file of the
//                             local-file scheme (a thumbnail)
//   "snapshot ID done"        the page as the engine draws it, written to
//                             the PNG an "snapshot ID PATH" line named
//   "snapshot ID error: MESSAGE"
//
// Standard input: "eval ID BODY" runs BODY as the body of an async function
// in the page and prints what it returns; "snapshot ID PATH" writes the
// visible page to PATH; "policy" prints "policy always", "policy never" or
// "policy on demand", the web view's hardware acceleration policy; "exit"
// ends the program.
//
//   page_webview_probe [record=JSON | record-file=PATH] [remove=removes|keeps|rejects]
//                      [load-error=TEXT] [save-fails=N] [watch-tasks]
//
// record-file= reads the record from a file, for lists longer than a command
// line holds. watch-tasks puts a script ahead of the page's own that keeps,
// in window.__taskWatch, each time the page held up a timer due every few
// milliseconds by over 20 ms (a long task, its script or the engine's
// drawing), as [when it was due, how late it fired] in milliseconds of the
// page's clock, and the gaps between frames over 50 ms alike.
// load-error= rejects the load with TEXT; save-fails= rejects the first N
// saves with "write error: No space left on device (os error 28)".

#include "base/json.hpp"
#include "platform/desktop/gtk_shell.hpp"
#include "platform/shell/page_server.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace kelvane;
using namespace kelvane::shell;

std::mutex print_mutex;
void say(const std::string& line) {
    std::lock_guard lock(print_mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::map<std::string, std::string> params;
std::string param(const std::string& key, const std::string& fallback = "") {
    const auto it = params.find(key);
    return it == params.end() ? fallback : it->second;
}

json::Value answered_record;
std::vector<std::string> targets;
int saves_to_fail = 0;
const char kSaveError[] = "write error: No space left on device (os error 28)";

json::Value target_list() {
    json::Array list;
    for (const auto& target : targets) list.emplace_back(target);
    return json::Value(std::move(list));
}

const std::string* text_argument(const json::Value& args, std::string_view key) {
    const json::Object* object = args.as_object();
    const json::Value* value = object ? object->find(key) : nullptr;
    return value ? value->as_string() : nullptr;
}

void handle_call(PageCall call) {
    say("call " + call.command + " " + json::to_string(call.args));
    if (call.command == "load_config_for_frontend") {
        if (params.contains("load-error")) return call.reject(json::Value(param("load-error")));
        call.resolve(answered_record);
    } else if (call.command == "save_config") {
        if (saves_to_fail > 0) {
            --saves_to_fail;
            return call.reject(json::Value(kSaveError));
        }
        call.resolve(json::Value());
    } else if (call.command == "add_file_targets") {
        const json::Object* object = call.args.as_object();
        const json::Value* paths = object ? object->find("paths") : nullptr;
        if (paths && paths->as_array()) {
            for (const auto& path : *paths->as_array()) {
                const std::string* text = path.as_string();
                if (text && std::find(targets.begin(), targets.end(), *text) == targets.end()) targets.push_back(*text);
            }
        }
        call.resolve(target_list());
    } else if (call.command == "remove_file_target") {
        const std::string behaviour = param("remove", "removes");
        if (behaviour == "rejects") return call.reject(json::Value("write error: test"));
        const std::string* path = text_argument(call.args, "path");
        if (path && behaviour == "removes") std::erase(targets, *path);
        call.resolve(target_list());
    } else {
        call.reject(json::Value("command " + call.command + " not found"));
    }
}

PageResponse page(std::string_view url_path) {
    const std::uint64_t nonce = fresh_style_nonce();
    PageResponse response = serve_page_file(url_path, nonce);
    if (response.content_type.starts_with("text/html")) say("served " + std::string(url_path) + " " + std::to_string(nonce));
    return response;
}

WebKitWebView* find_web_view(GtkWidget* widget) {
    if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
    if (GTK_IS_BIN(widget)) {
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget));
        return child ? find_web_view(child) : nullptr;
    }
    return nullptr;
}

WebKitWebView* the_web_view() {
    WebKitWebView* found = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* l = toplevels; l && !found; l = l->next) found = find_web_view(GTK_WIDGET(l->data));
    g_list_free(toplevels);
    return found;
}

void on_evaluated(GObject* view, GAsyncResult* result, gpointer data) {
    // The id travels as the pointer's value.
    const std::string id = std::to_string(GPOINTER_TO_UINT(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (!value) {
        say("eval " + id + " error: " + (error ? error->message : "unknown"));
        g_clear_error(&error);
        return;
    }
    char* text = jsc_value_to_string(value);
    say("eval " + id + " " + (text ? text : "undefined"));
    g_free(text);
    g_object_unref(value);
}

struct SnapshotRequest {
    std::string id;
    std::string path;
};

void on_snapshot(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<SnapshotRequest> request(static_cast<SnapshotRequest*>(data));
    GError* error = nullptr;
    cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (!surface) {
        say("snapshot " + request->id + " error: " + (error ? error->message : "unknown"));
        g_clear_error(&error);
        return;
    }
    const cairo_status_t written = cairo_surface_write_to_png(surface, request->path.c_str());
    cairo_surface_destroy(surface);
    say("snapshot " + request->id +
        (written == CAIRO_STATUS_SUCCESS ? std::string(" done") : std::string(" error: ") + cairo_status_to_string(written)));
}

// Timers are clamped to 4 ms once nested; a timer set for that long fires
// late by as long as the tasks ahead of it ran.
const char kTaskWatch[] = R"js(
(() => {
  const watch = { tasks: [], frames: [] };
  window.__taskWatch = watch;
  let due = performance.now() + 4;
  const tick = () => {
    const now = performance.now();
    if (now - due > 20) watch.tasks.push([Math.round(due), Math.round(now - due)]);
    due = now + 4;
    setTimeout(tick, 4);
  };
  setTimeout(tick, 4);
  let last = null;
  const frame = () => {
    const now = performance.now();
    if (last !== null && now - last > 50) watch.frames.push([Math.round(last), Math.round(now - last)]);
    last = now;
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
})();
)js";

void on_resource_load_started(WebKitWebView*, WebKitWebResource* resource, WebKitURIRequest*, gpointer) {
    const std::string uri = webkit_web_resource_get_uri(resource);
    if (uri.starts_with("kelvane-file:")) say("requested " + uri);
}

AppHandle* the_app = nullptr;

void run_line(const std::string& line) {
    if (line.starts_with("eval ")) {
        const std::size_t space = line.find(' ', 5);
        const std::string id = line.substr(5, space == std::string::npos ? std::string::npos : space - 5);
        WebKitWebView* view = the_web_view();
        if (!view || space == std::string::npos) return say("eval " + id + " error: no web view or no body");
        // The engine's own JSON of a result loses the order of object keys.
        const std::string body = "return (async () => {" + line.substr(space + 1) +
                                 "\n})().then((value) => value === undefined ? \"undefined\" : JSON.stringify(value));";
        webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                       on_evaluated, GUINT_TO_POINTER(std::stoul(id)));
    } else if (line == "policy") {
        // The web view's hardware acceleration policy, as its settings hold it.
        WebKitWebView* view = the_web_view();
        if (!view) return say("policy no web view");
        switch (webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(view))) {
            case WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS: return say("policy always");
            case WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER: return say("policy never");
            default: return say("policy on demand");
        }
    } else if (line.starts_with("snapshot ")) {
        const std::size_t space = line.find(' ', 9);
        const std::string id = line.substr(9, space == std::string::npos ? std::string::npos : space - 9);
        WebKitWebView* view = the_web_view();
        if (!view || space == std::string::npos) return say("snapshot " + id + " error: no web view or no path");
        webkit_web_view_get_snapshot(view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                                     on_snapshot, new SnapshotRequest{id, line.substr(space + 1)});
    } else if (line == "exit") {
        if (the_app) the_app->exit(0);
    } else {
        say("unknown " + line);
    }
}

gboolean on_input(GIOChannel* channel, GIOCondition, gpointer) {
    gchar* text = nullptr;
    gsize length = 0;
    const GIOStatus status = g_io_channel_read_line(channel, &text, &length, nullptr, nullptr);
    if (status == G_IO_STATUS_NORMAL && text) {
        std::string line(text, length);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        if (!line.empty()) run_line(line);
    }
    g_free(text);
    return status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto eq = arg.find('=');
        params[arg.substr(0, eq)] = eq == std::string::npos ? "" : arg.substr(eq + 1);
    }
    std::string record_text = param("record", R"({"interval":60,"random":true,"fileTargets":[]})");
    if (params.contains("record-file")) {
        std::ifstream in(param("record-file"), std::ios::binary);
        record_text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    auto record = json::parse(record_text);
    if (!record || !record->as_object()) {
        std::fprintf(stderr, "page_webview_probe: record= is no JSON object\n");
        return 2;
    }
    answered_record = *record;
    saves_to_fail = std::stoi(param("save-fails", "0"));
    if (const json::Value* files = record->as_object()->find("fileTargets"); files && files->as_array()) {
        for (const auto& file : *files->as_array()) {
            if (const std::string* text = file.as_string()) targets.push_back(*text);
        }
    }

    Registrations registrations;
    registrations.command_handler = handle_call;
    registrations.setup = [](AppHandle&) -> Expected<void, std::string> { return {}; };

    WindowSettings window;
    window.label = "kelvane";
    window.title = "Kelvane";
    window.start_page = "index.html";
    window.size = {920, 680};
    window.min_size = {400, 300};
    window.transparent = true;
    window.file_drop = true;

    auto app = build_gtk_application(std::move(registrations), std::move(window), page);
    if (!app) {
        std::fprintf(stderr, "page_webview_probe: %s\n", app.error().c_str());
        return 1;
    }

    GIOChannel* input = g_io_channel_unix_new(0);
    g_io_add_watch(input, GIOCondition(G_IO_IN | G_IO_HUP), on_input, nullptr);
    // Nothing may stay on the screen for ever if a test goes wrong.
    g_timeout_add_seconds(std::stoi(param("timeout", "60")), [](gpointer) -> gboolean {
        say("probe timed out");
        std::fflush(nullptr);
        _exit(3);
    }, nullptr);

    run_application(std::move(*app), [](AppHandle& app, RunEvent& event) {
        the_app = &app;
        if (event.kind == RunEventKind::ready) {
            if (WebKitWebView* view = the_web_view()) {
                g_signal_connect(view, "resource-load-started", G_CALLBACK(on_resource_load_started), nullptr);
                if (params.contains("watch-tasks")) {
                    WebKitUserScript* script = webkit_user_script_new(
                        kTaskWatch, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                        nullptr, nullptr);
                    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), script);
                    webkit_user_script_unref(script);
                }
            }
            say("ready");
        }
    });
}
