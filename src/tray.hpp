// The tray icon with its menu ("Open Ovra", "Quit"), the reveal and hiding of the
// main window, and the close-to-hide rule: closing "main" hides it; only "Quit"
// ends the program. Everything here runs on the main loop.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "shell/status_notifier.hpp"

namespace ovra {
namespace shell {
class Shell;
}

// Builds the tray icon "ovra" (tooltip "Ovra", the default window icon, the two
// menu items) once; the icon then stays until the process ends. Fails only when
// the item cannot be exported (no session bus).
std::expected<void, std::string> build_tray(shell::Shell& shell);

// "show" reveals the main window, "quit" ends the program with exit code 0; any
// other identifier does nothing.
void on_tray_menu_event(shell::Shell& shell, std::string_view item_id);

// A released left button over the icon reveals the main window; nothing else acts.
void on_tray_icon_event(shell::Shell& shell, const shell::TrayIconEvent& event);

// Show, unminimise and focus the window labelled "main", in that order; each
// step's failure is dropped. No such window: nothing. With the start-up token of a
// second start (the reveal listener's), the window takes the foreground with that
// launch's time (see Shell::apply_startup_token).
void reveal_main_window(shell::Shell& shell, std::string_view startup_token = {});

// Hides the window labelled "main"; no such window: nothing.
void hide_main_window(shell::Shell& shell);

// The window-event handler's close rule: a close request of "main" is cancelled
// (true) and the window hidden; any other window closes (false).
bool on_main_window_event(shell::Shell& shell, const std::string& label);

}  // namespace ovra
