#include "platform/desktop/gtk_web_view.hpp"

#include "platform/desktop/gtk_page_channel.hpp"
#include "platform/desktop/gtk_web_view_parts.hpp"

#include <string>
#include <utility>

namespace kelvane::shell::gtk {

namespace {

// For a base of "/home/u/.cache" the result is "/home/u/.cache/kelvane/webview".
std::string webview_folder(const char* base) {
    gchar* folder = g_build_filename(base, "kelvane", "webview", nullptr);
    std::string result(folder);
    g_free(folder);
    return result;
}

}  // namespace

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

// A container may keep the view alive after this, so the idle source and the handlers that carry
// this pointer must go before the references are dropped. An open dialog isn't affected, as its
// request holds the answer and no pointer to the host.
WebViewHost::~WebViewHost() {
    reset_drag();
    g_signal_handlers_disconnect_by_data(content_, this);
    g_signal_handlers_disconnect_by_data(view_, this);
    g_object_unref(view_);
    g_object_unref(content_);
    g_object_unref(context_);
}

// Leading slashes are dropped and one is put back, so "index.html" and "/index.html" load the same
// address. An empty name loads the root.
void WebViewHost::load(std::string_view start_page) {
    while (start_page.starts_with('/')) start_page.remove_prefix(1);
    const std::string url = std::string(kPageOrigin) + "/" + std::string(start_page);
    webkit_web_view_load_uri(view_, url.c_str());
}

}  // namespace kelvane::shell::gtk
