// The page's replies: a script message from the channel read and answered,
// once, on the main thread.

#include "platform/desktop/gtk_main_thread.hpp"
#include "platform/desktop/gtk_web_view.hpp"

#include <memory>
#include <utility>

namespace kelvane::shell::gtk {

namespace {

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

}  // namespace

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

}  // namespace kelvane::shell::gtk
