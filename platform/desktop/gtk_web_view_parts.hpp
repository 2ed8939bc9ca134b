#pragma once

// What the web view's pieces share within this folder: the handlers of the
// page and local-file schemes and of the navigation guard, which the host
// connects to its context and view. Not for use outside the web view.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace kelvane::shell::gtk {

// The page scheme; its data is a PageSource, released by delete_page_source.
void serve_page_request(WebKitURISchemeRequest* request, gpointer data);
void delete_page_source(gpointer data);
// The local-file scheme: files at once, thumbnails from a worker pool.
void serve_local_file_request(WebKitURISchemeRequest* request, gpointer);

// The view never leaves the program's own page nor opens another window.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer);
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);

}  // namespace kelvane::shell::gtk
