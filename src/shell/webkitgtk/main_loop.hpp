#pragma once
// The engine's side of main_loop_running(): the shell marks the loop as it starts and ends.
namespace ovra::shell::webkitgtk {

void set_main_loop_running(bool running);

}  // namespace ovra::shell::webkitgtk
