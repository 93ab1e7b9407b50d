// The clipboard-grant plugin: in every web view of the application, a clipboard
// read permission request of a page of the private origin is allowed at once, so
// the pages read the clipboard without a prompt. Every other permission request
// is left to the other handlers and the web view's own default.
#pragma once

namespace ovra {
namespace shell {
class Shell;
struct Window;
}  // namespace shell

// The hook the shell calls for each web view it creates (main loop).
void grant_clipboard_on_webview_ready(shell::Shell& shell, shell::Window& window);

// Registers the hook as the "clipboard-grant" plugin of start-up.
void install_clipboard_grant();

}  // namespace ovra
