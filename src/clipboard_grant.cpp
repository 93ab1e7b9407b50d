#include "clipboard_grant.hpp"

#include <webkit2/webkit2.h>

#include "lib.hpp"
#include "logging.hpp"
#include "shell/app.hpp"

namespace ovra {
namespace {

constexpr const char* kTarget = "app_lib::clipboard_grant";

// Only the application's own pages get the clipboard without asking; a page of
// any other address (which the navigation policy never loads) would get the web
// view's default answer.
gboolean on_permission_requested(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
    if (!WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return FALSE;
    if (!shell::is_page_origin_uri(webkit_web_view_get_uri(view))) return FALSE;
    webkit_permission_request_allow(request);
    return TRUE;
}

}  // namespace

void grant_clipboard_on_webview_ready(shell::Shell&, shell::Window& window) {
    if (!window.view) {
        OVRA_WARN(kTarget, "clipboard grant: the window " + window.label + " has no web view");
        return;
    }
    const gulong id = g_signal_connect(window.view, "permission-request", G_CALLBACK(on_permission_requested), nullptr);
    if (id == 0) OVRA_WARN(kTarget, "clipboard grant: cannot watch the permission requests of " + window.label);
}

void install_clipboard_grant() { startup_hooks().clipboard_grant = grant_clipboard_on_webview_ready; }

}  // namespace ovra
