#include "clipboard_grant.hpp"

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "config/page_table.hpp"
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

// The engine asks no permission for a read without a user gesture (the self-clearing
// clipboard reads back 30 s after the copy): it refuses it unless the view's pages may
// use the clipboard from script. That setting follows the view's document, set as each
// load starts (before the new document runs) and checked again as it commits: on for a
// document of the private origin, off for any other (about:blank).
void follow_document(WebKitWebView* view) {
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    const gboolean ours = shell::is_page_origin_uri(webkit_web_view_get_uri(view)) ? TRUE : FALSE;
    if (webkit_settings_get_javascript_can_access_clipboard(settings) != ours)
        webkit_settings_set_javascript_can_access_clipboard(settings, ours);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_FINISHED) follow_document(view);
}

// The setting holds for the whole view: a frame of another origin inside one of our
// pages (a sandboxed frame has an opaque one) is kept from reading the clipboard by a
// script that runs first in every such frame.
// Its body, after a first line that returns for a frame of the private origin.
constexpr std::string_view kFrameGuard = R"js(
  const refuse = () => Promise.reject(new DOMException('the clipboard is only for the application\'s own pages', 'NotAllowedError'));
  const fix = (proto, name, value) => { if (proto) Object.defineProperty(proto, name, { value, writable: false, configurable: false }); };
  if (window.Clipboard) { fix(Clipboard.prototype, 'read', refuse); fix(Clipboard.prototype, 'readText', refuse); }
  const exec = Document.prototype.execCommand;
  fix(Document.prototype, 'execCommand', function (command, ...rest) {
    return String(command).toLowerCase() === 'paste' ? false : exec.call(this, command, ...rest);
  });
})();)js";

}  // namespace

void grant_clipboard_on_webview_ready(shell::Shell&, shell::Window& window) {
    if (!window.view) {
        OVRA_WARN(kTarget, "clipboard grant: the window " + window.label + " has no web view");
        return;
    }
    follow_document(window.view);
    if (g_signal_connect(window.view, "load-changed", G_CALLBACK(on_load_changed), nullptr) == 0)
        OVRA_WARN(kTarget, "clipboard grant: cannot follow the documents of " + window.label);
    if (window.ucm) {
        const std::string script =
            "(() => {\n  if (window.origin === '" + std::string(kPageOrigin) + "') return;" + std::string(kFrameGuard);
        WebKitUserScript* guard = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(window.ucm, guard);
        webkit_user_script_unref(guard);
    }
    const gulong id = g_signal_connect(window.view, "permission-request", G_CALLBACK(on_permission_requested), nullptr);
    if (id == 0) OVRA_WARN(kTarget, "clipboard grant: cannot watch the permission requests of " + window.label);
}

}  // namespace ovra
