// The navigation guard: the view stays on the program's own page and opens
// no window of its own.

#include "platform/desktop/gtk_web_view_parts.hpp"
#include "platform/shell/page_interface.hpp"

namespace kelvane::shell::gtk {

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

}  // namespace kelvane::shell::gtk
