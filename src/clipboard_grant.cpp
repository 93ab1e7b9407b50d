#include "clipboard_grant.hpp"

#include <string>
#include <string_view>

#include "config/page_table.hpp"
#include "logging.hpp"
#include "shell/bridge.hpp"
#include "shell/shell.hpp"

namespace ovra {
namespace {

constexpr const char* kTarget = "app_lib::clipboard_grant";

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
  // The engine asks no permission for a read without a user gesture (the self-clearing
  // clipboard reads back 30 s after the copy): it refuses it unless the view's pages may
  // use the clipboard from script. That setting follows the view's document, set as each
  // load starts (before the new document runs) and checked again as it commits: on for a
  // document of the private origin, off for any other (about:blank).
  auto follow_document = [&window] {
    window.set_script_clipboard_access(shell::is_page_origin_uri(window.page_uri()));
  };
  follow_document();
  if (!window.on_document_change(follow_document))
    OVRA_WARN(kTarget, "clipboard grant: cannot follow the documents of " + window.label());
  const std::string script = "(() => {\n  if (window.origin === '" + std::string(kPageOrigin) + "') return;" +
                             std::string(kFrameGuard);
  if (!window.add_document_script(script, shell::ScriptFrames::AllFrames))
    OVRA_WARN(kTarget, "clipboard grant: cannot guard the frames of " + window.label());
  // Only the application's own pages get the clipboard without asking; a page of any
  // other address (which the navigation policy never loads) gets the web view's
  // default answer.
  const bool watched = window.on_permission_request([&window](shell::Permission kind) {
    if (kind != shell::Permission::Clipboard || !shell::is_page_origin_uri(window.page_uri()))
      return shell::PermissionAnswer::Pass;
    return shell::PermissionAnswer::Allow;
  });
  if (!watched)
    OVRA_WARN(kTarget, "clipboard grant: cannot watch the permission requests of " + window.label());
}

}  // namespace ovra
