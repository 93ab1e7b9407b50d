// The clipboard-grant plugin: in every web view of the application, the pages of the
// private origin read the clipboard without a prompt, with or without a user gesture
// (the engine's clipboard access from script, on while the view shows one of them; a
// clipboard permission request of such a page is allowed at once). Frames and pages
// of any other origin get no clipboard read. Every other permission request is left
// to the other handlers and the web view's own default.
#pragma once

#include "shell/shell.hpp"

namespace ovra {

// The hook the shell calls for each web view it creates (main loop).
void grant_clipboard_on_webview_ready(shell::Shell& shell, shell::Window& window);

}  // namespace ovra
