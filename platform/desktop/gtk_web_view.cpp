#include "platform/desktop/gtk_web_view.hpp"

#include "platform/shell/dialog_options.hpp"
#include "platform/desktop/gtk_main_thread.hpp"
#include "platform/shell/local_file_scheme.hpp"
#include "platform/paths/path_text.hpp"

#include <gio/gunixinputstream.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <utility>
#include <variant>

namespace kelvane::shell::gtk {

namespace {

// ---------------------------------------------------------- replies --

// The reply to one script message, answered once. Dropped unanswered, it
// rejects the page's call, so no promise on the page waits for ever.
class PendingReply {
public:
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    ~PendingReply() {
        if (!answered_) send(rejected_reply(json::Value("the call was dropped without an answer")));
        webkit_script_message_reply_unref(reply_);
        g_object_unref(context_);
    }

    void answer(const std::string& text) {
        if (answered_) return;
        answered_ = true;
        send(text);
    }

private:
    void send(const std::string& text) {
        JSCValue* value = jsc_value_new_string(context_, text.c_str());
        webkit_script_message_reply_return_value(reply_, value);
        g_object_unref(value);
    }

    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
    bool answered_ = false;
};

// Answers and the final release happen on the main thread, wherever the
// page call's owner uses or drops them.
std::function<void(std::string)> make_answer(WebKitScriptMessageReply* reply, JSCValue* message) {
    std::shared_ptr<PendingReply> pending(new PendingReply(reply, jsc_value_get_context(message)),
                                          [](PendingReply* p) { run_on_main([p] { delete p; }); });
    return [pending](std::string text) {
        run_on_main([pending, text = std::move(text)] { pending->answer(text); });
    };
}

// ---------------------------------------------------------- schemes --

void finish_with_error(WebKitURISchemeRequest* request, const std::string& message) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, message.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

void delete_string(gpointer text) { delete static_cast<std::string*>(text); }

// A stream over the bytes, which it owns from now on.
GInputStream* memory_stream(std::string body) {
    auto* owned = new std::string(std::move(body));
    GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(), delete_string, owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    return stream;
}

void serve_page_request(WebKitURISchemeRequest* request, gpointer data) {
    const PageSource& pages = *static_cast<PageSource*>(data);
    const char* url = webkit_uri_scheme_request_get_uri(request);
    if (!url || !is_own_page_url(url)) {
        finish_with_error(request, std::string("not an address of the page: ") + (url ? url : ""));
        return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    PageResponse page = pages(path && *path ? path : "/");

    const gint64 length = static_cast<gint64>(page.body.size());
    GInputStream* stream = memory_stream(std::move(page.body));

    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(page.status), nullptr);
    if (!page.content_type.empty()) webkit_uri_scheme_response_set_content_type(response, page.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (!page.content_type.empty()) soup_message_headers_replace(headers, "Content-Type", page.content_type.c_str());
    for (const auto& [name, value] : page.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

void finish_with_file(WebKitURISchemeRequest* request, LocalFile file) {
    // The stream reads the descriptor that was checked, not the name again.
    const gint64 length = static_cast<gint64>(file.size());
    GInputStream* stream = g_unix_input_stream_new(file.release(), TRUE);
    webkit_uri_scheme_request_finish(request, stream, length, file.content_type().c_str());
    g_object_unref(stream);
}

void finish_with_thumbnail(WebKitURISchemeRequest* request, Thumbnail thumbnail) {
    const gint64 length = static_cast<gint64>(thumbnail.bytes.size());
    GInputStream* stream = memory_stream(std::move(thumbnail.bytes));
    webkit_uri_scheme_request_finish(request, stream, length, thumbnail.content_type.c_str());
    g_object_unref(stream);
}

void finish_with_answer(WebKitURISchemeRequest* request, Expected<LocalFileAnswer, std::string> answer) {
    if (!answer)
        finish_with_error(request, answer.error());
    else if (auto* file = std::get_if<LocalFile>(&*answer))
        finish_with_file(request, std::move(*file));
    else
        finish_with_thumbnail(request, std::get<Thumbnail>(std::move(*answer)));
}

// One thumbnail to make off the main thread. The job holds the request, so
// it stays valid however long the decode takes; should its page have gone
// meanwhile, the web view ignores the late answer.
struct ThumbnailJob {
    WebKitURISchemeRequest* request;
    LocalFileRequest what;
};

void make_thumbnail_job(gpointer data, gpointer) {
    std::unique_ptr<ThumbnailJob> job(static_cast<ThumbnailJob*>(data));
    auto answer = std::make_shared<Expected<LocalFileAnswer, std::string>>(answer_local_file(job->what));
    // Requests are finished, and released, on the main thread only.
    run_on_main([request = job->request, answer] {
        finish_with_answer(request, std::move(*answer));
        g_object_unref(request);
    });
}

// A decode may hold an image whole (a 4K PNG is about 33 MB before it is
// scaled), so only a few run at once, whatever the page asks for.
GThreadPool* thumbnail_pool() {
    static GThreadPool* const pool = [] {
        const int workers = std::clamp(static_cast<int>(g_get_num_processors()), 1, 4);
        return g_thread_pool_new(make_thumbnail_job, nullptr, workers, FALSE, nullptr);
    }();
    return pool;
}

void serve_local_file_request(WebKitURISchemeRequest* request, gpointer) {
    const char* url = webkit_uri_scheme_request_get_uri(request);
    auto what = local_file_request_from_url(url ? url : "");
    if (!what) {
        finish_with_error(request, what.error());
        return;
    }
    if (what->width) {
        g_thread_pool_push(thumbnail_pool(),
                           new ThumbnailJob{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), std::move(*what)},
                           nullptr);
        return;
    }
    // The file itself: opening it never waits, so it is done here.
    finish_with_answer(request, answer_local_file(*what));
}

void delete_page_source(gpointer data) { delete static_cast<PageSource*>(data); }

std::string webview_folder(const char* base) {
    gchar* folder = g_build_filename(base, "kelvane", "webview", nullptr);
    std::string result(folder);
    g_free(folder);
    return result;
}

// ------------------------------------------------------------ guard --

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* url = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (!url || !is_own_page_url(url)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    return FALSE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// ------------------------------------------------------------ drops --

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

bool offers_files(GdkDragContext* context) {
    for (GList* target = gdk_drag_context_list_targets(context); target; target = target->next)
        if (GDK_POINTER_TO_ATOM(target->data) == uri_list_atom()) return true;
    return false;
}

std::vector<std::string> dropped_paths(GtkSelectionData* data) {
    std::vector<std::string> paths;
    gchar** uris = gtk_selection_data_get_uris(data);
    if (!uris) return paths;
    for (gchar** uri = uris; *uri; ++uri) {
        gchar* name = g_filename_from_uri(*uri, nullptr, nullptr);
        if (!name) continue;  // not a local file
        paths.push_back(platform::path_text_form(std::filesystem::path(std::string(name))));
        g_free(name);
    }
    g_strfreev(uris);
    return paths;
}

}  // namespace

// ------------------------------------------------------------- host --

WebViewHost::WebViewHost(WebViewOptions options) : options_(std::move(options)) {
    // The page's local storage (its theme) lives here from run to run.
    const std::string data_folder = webview_folder(g_get_user_data_dir());
    const std::string cache_folder = webview_folder(g_get_user_cache_dir());
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", data_folder.c_str(), "base-cache-directory", cache_folder.c_str(), nullptr);
    context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    // One page of the program's own, never navigated away from: no back and
    // forward cache, and a memory cache no larger than that page needs.
    webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

    webkit_web_context_register_uri_scheme(context_, std::string(kPageScheme).c_str(), serve_page_request,
                                           new PageSource(options_.pages), delete_page_source);
    webkit_web_context_register_uri_scheme(context_, std::string(kLocalFileScheme).c_str(),
                                           serve_local_file_request, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kPageScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kLocalFileScheme).c_str());

    content_ = webkit_user_content_manager_new();
    const std::string allowed = std::string(kPageOrigin) + "/*";
    const gchar* const allow_list[] = {allowed.c_str(), nullptr};
    // Every frame sees the channels of its world, whatever frames the user
    // scripts go to; so the channel is registered in a world of its own,
    // where nothing but the channel script of the top frame runs.
    const std::string world(kChannelWorld);
    const std::string interface_script(page_interface_script());
    const std::string channel_script(page_channel_script());
    for (WebKitUserScript* user_script :
         {webkit_user_script_new(interface_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr),
          webkit_user_script_new_for_world(channel_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(), allow_list,
                                           nullptr)}) {
        webkit_user_content_manager_add_script(content_, user_script);
        webkit_user_script_unref(user_script);
    }
    const std::string channel(kMessageChannel);
    webkit_user_content_manager_register_script_message_handler_with_reply(content_, channel.c_str(), world.c_str());
    g_signal_connect(content_, ("script-message-with-reply-received::" + channel).c_str(),
                     G_CALLBACK(on_script_message), this);

    view_ = WEBKIT_WEB_VIEW(g_object_ref_sink(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content_, nullptr)));
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // A static settings page (no 3D, no video): without a GPU, acceleration
    // would run a software renderer that doubles the program's memory.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    if (options_.transparent) {
        const GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view_, &clear);
    }
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view_, "create", G_CALLBACK(on_create), nullptr);

    if (options_.file_drop) {
        // Connected before the view's own handlers, which these stop: the
        // view would otherwise open a dropped file as a page.
        g_signal_connect(view_, "drag-motion", G_CALLBACK(on_drag_motion), this);
        g_signal_connect(view_, "drag-leave", G_CALLBACK(on_drag_leave), this);
        g_signal_connect(view_, "drag-drop", G_CALLBACK(on_drag_drop), this);
        g_signal_connect(view_, "drag-data-received", G_CALLBACK(on_drag_data_received), this);
    }
}

WebViewHost::~WebViewHost() {
    reset_drag();
    g_signal_handlers_disconnect_by_data(content_, this);
    g_signal_handlers_disconnect_by_data(view_, this);
    g_object_unref(view_);
    g_object_unref(content_);
    g_object_unref(context_);
}

void WebViewHost::load(std::string_view start_page) {
    while (start_page.starts_with('/')) start_page.remove_prefix(1);
    const std::string url = std::string(kPageOrigin) + "/" + std::string(start_page);
    webkit_web_view_load_uri(view_, url.c_str());
}

gboolean WebViewHost::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                        gpointer self) {
    auto* host = static_cast<WebViewHost*>(self);
    auto answer = make_answer(reply, value);
    const char* current = webkit_web_view_get_uri(host->view_);
    if (!current || !is_own_page_url(current)) {
        answer(rejected_reply(json::Value("calls are taken only from the program's own page")));
        return TRUE;
    }
    if (!jsc_value_is_string(value)) {
        answer(rejected_reply(json::Value("malformed page message: not a text")));
        return TRUE;
    }
    gchar* text = jsc_value_to_string(value);
    auto message = parse_page_message(text ? text : "");
    g_free(text);
    if (!message) {
        answer(rejected_reply(json::Value(message.error())));
        return TRUE;
    }
    if (message->kind == PageMessage::Kind::dialog) {
        host->open_dialog(message->options, std::move(answer));
        return TRUE;
    }
    if (message->kind == PageMessage::Kind::scheme) {
        // The toolkit draws the web view's select popups, the dialogs and
        // the tray menu itself, in the scheme the page shows.
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", message->dark, nullptr);
        answer(resolved_reply(json::Value()));
        return TRUE;
    }
    PageCallParts call{std::move(message->command), std::move(message->args),
                       [answer](const json::Value& v) { answer(resolved_reply(v)); },
                       [answer](const json::Value& v) { answer(rejected_reply(v)); }};
    host->options_.on_call(std::move(call));
    return TRUE;
}

// ----------------------------------------------------------- dialog --

namespace {

struct DialogRequest {
    std::function<void(std::string)> answer;
    bool multiple = false;
};

void delete_dialog_request(gpointer data, GClosure*) { delete static_cast<DialogRequest*>(data); }

void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* request = static_cast<DialogRequest*>(data);
    std::vector<std::filesystem::path> chosen;
    if (response == GTK_RESPONSE_ACCEPT) {
        GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        for (GSList* name = names; name; name = name->next) {
            chosen.emplace_back(std::string(static_cast<const char*>(name->data)));
            g_free(name->data);
        }
        g_slist_free(names);
    }
    request->answer(resolved_reply(dialog_answer(chosen, request->multiple)));
    // The emission holds its own reference; this drops the one taken at
    // creation, and the request goes with the dialog.
    g_object_unref(dialog);
}

}  // namespace

void WebViewHost::open_dialog(const json::Value& options, std::function<void(std::string)> answer) {
    auto parsed = parse_dialog_options(options);
    if (!parsed) {
        answer(rejected_reply(json::Value(parsed.error())));
        return;
    }
    const GtkFileChooserAction action =
        parsed->directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(parsed->directory ? "Open Folder" : "Open File",
                                                               options_.window, action, "_Open", "_Cancel");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, parsed->multiple);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    if (parsed->directory) {
        // Opened on the recent files, a folder chooser would take no typed
        // path and offer no folder to open; the home folder does both.
        gtk_file_chooser_set_current_folder(chooser, g_get_home_dir());
    } else {
        for (const DialogFilter& entry : parsed->filters) {
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, entry.name.c_str());
            for (const std::string& extension : entry.extensions)
                gtk_file_filter_add_pattern(filter, case_insensitive_pattern(extension).c_str());
            gtk_file_chooser_add_filter(chooser, filter);
        }
    }
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    g_signal_connect_data(dialog, "response", G_CALLBACK(on_dialog_response),
                          new DialogRequest{std::move(answer), parsed->multiple}, delete_dialog_request,
                          GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// ------------------------------------------------------------ drops --

void WebViewHost::push_file_drop(FileDropKind kind, const std::vector<std::string>& paths) {
    const char* current = webkit_web_view_get_uri(view_);
    if (!current || !is_own_page_url(current)) return;
    const std::string script = file_drop_script(kind, paths);
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

void WebViewHost::reset_drag() {
    if (drag_.leave_source) g_source_remove(drag_.leave_source);
    if (drag_.context) g_object_unref(drag_.context);
    drag_ = {};
}

gboolean WebViewHost::on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                                     gpointer self) {
    auto* host = static_cast<WebViewHost*>(self);
    if (!offers_files(context)) {
        gdk_drag_status(context, GdkDragAction(0), time);
        return TRUE;
    }
    if (host->drag_.leave_source) {
        g_source_remove(host->drag_.leave_source);
        host->drag_.leave_source = 0;
    }
    if (host->drag_.context != context) {
        host->reset_drag();
        host->drag_.context = GDK_DRAG_CONTEXT(g_object_ref(context));
        // The paths come with the data; the hover event waits for them.
        gtk_drag_get_data(widget, context, uri_list_atom(), time);
    }
    const GdkDragAction action = (gdk_drag_context_get_actions(context) & GDK_ACTION_COPY)
                                     ? GDK_ACTION_COPY
                                     : gdk_drag_context_get_suggested_action(context);
    gdk_drag_status(context, action, time);
    return TRUE;
}

gboolean WebViewHost::on_drag_left(gpointer self) {
    auto* host = static_cast<WebViewHost*>(self);
    host->drag_.leave_source = 0;
    if (host->drag_.context && !host->drag_.dropping) {
        host->reset_drag();
        host->push_file_drop(FileDropKind::cancel, {});
    }
    return G_SOURCE_REMOVE;
}

void WebViewHost::on_drag_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer self) {
    auto* host = static_cast<WebViewHost*>(self);
    g_signal_stop_emission_by_name(widget, "drag-leave");
    // A drop is also preceded by a leave; only a leave that no drop follows
    // in the same turn of the loop is a cancel.
    if (!host->drag_.leave_source) host->drag_.leave_source = g_idle_add(on_drag_left, host);
}

gboolean WebViewHost::on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                                   gpointer self) {
    auto* host = static_cast<WebViewHost*>(self);
    if (!offers_files(context)) {
        gtk_drag_finish(context, FALSE, FALSE, time);
        return TRUE;
    }
    if (host->drag_.leave_source) {
        g_source_remove(host->drag_.leave_source);
        host->drag_.leave_source = 0;
    }
    if (host->drag_.context != context) {
        host->reset_drag();
        host->drag_.context = GDK_DRAG_CONTEXT(g_object_ref(context));
    }
    host->drag_.dropping = true;
    gtk_drag_get_data(widget, context, uri_list_atom(), time);
    return TRUE;
}

void WebViewHost::on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint,
                                        GtkSelectionData* data, guint, guint time, gpointer self) {
    auto* host = static_cast<WebViewHost*>(self);
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    if (host->drag_.context != context) return;
    const std::vector<std::string> paths = dropped_paths(data);
    if (host->drag_.dropping) {
        gtk_drag_finish(context, TRUE, FALSE, time);
        host->reset_drag();
        host->push_file_drop(FileDropKind::drop, paths);
    } else if (!host->drag_.hovered) {
        host->drag_.hovered = true;
        host->push_file_drop(FileDropKind::hover, paths);
    }
}

}  // namespace kelvane::shell::gtk
