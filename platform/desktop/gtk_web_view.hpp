#pragma once

// The window's web view: its web context with the page and local-file
// schemes, the injected script interface and its message channel, the
// open-file dialog, file drops and the navigation guard.

#include "base/json.hpp"
#include "platform/desktop/gtk_shell.hpp"
#include "platform/shell/page_interface.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::shell::gtk {

// A page call as the web view hands it on. Either answer may be used once;
// a call dropped unanswered is rejected for the page.
struct PageCallParts {
    std::string command;
    json::Value args;
    std::function<void(const json::Value&)> resolve;
    std::function<void(const json::Value&)> reject;
};
using PageCallSink = std::function<void(PageCallParts)>;

struct WebViewOptions {
    PageSource pages;
    PageCallSink on_call;
    GtkWindow* window = nullptr;  // parent of the dialogs
    bool transparent = false;
    bool file_drop = true;
};

class WebViewHost {
public:
    explicit WebViewHost(WebViewOptions options);
    WebViewHost(const WebViewHost&) = delete;
    WebViewHost& operator=(const WebViewHost&) = delete;
    ~WebViewHost();

    GtkWidget* widget() const { return GTK_WIDGET(view_); }
    // Loads a page file ("index.html") from the page scheme.
    void load(std::string_view start_page);

private:
    struct DropState {
        GdkDragContext* context = nullptr;  // the drag over the view, referenced
        bool dropping = false;
        bool hovered = false;
        guint leave_source = 0;
    };

    static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                      gpointer self);
    static gboolean on_drag_motion(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer self);
    static void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer self);
    static gboolean on_drag_drop(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer self);
    static void on_drag_data_received(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData*, guint, guint,
                                      gpointer self);
    static gboolean on_drag_left(gpointer self);

    void open_dialog(const json::Value& options, std::function<void(std::string)> answer);
    void push_file_drop(FileDropKind kind, const std::vector<std::string>& paths);
    void reset_drag();
    bool follow_drag(GdkDragContext* context);

    WebViewOptions options_;
    WebKitWebContext* context_ = nullptr;
    WebKitUserContentManager* content_ = nullptr;
    WebKitWebView* view_ = nullptr;
    DropState drag_;
};

}  // namespace kelvane::shell::gtk
