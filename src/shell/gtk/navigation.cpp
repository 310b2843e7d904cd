// The view's navigation policy, as policy.hpp decides it, and its
// permission requests.

#include <webkit2/webkit2.h>

#include "shell/gtk/policy.hpp"
#include "shell/gtk/window.hpp"

namespace morvane::shell::gtk {
namespace {

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  const auto& shell = *static_cast<const Shell*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      switch (navigation_verdict(uri == nullptr ? "" : uri, shell.origin)) {
        case Navigation::follow:
          webkit_policy_decision_use(decision);
          break;
        case Navigation::save:
          webkit_policy_decision_download(decision);
          break;
        case Navigation::refuse:
          webkit_policy_decision_ignore(decision);
          break;
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      // The application has one window.
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
      break;
  }
  return FALSE;  // responses: WebKit shows what it can and downloads the rest
}

// The application needs none of the web platform's permissions.
gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

}  // namespace

void keep_to_origin(Shell& shell) {
  g_signal_connect(shell.view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
  g_signal_connect(shell.view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
}

}  // namespace morvane::shell::gtk
