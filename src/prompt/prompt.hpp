// The connection-request window ("prompt"): the native commands open_prompt,
// close_prompt, park_prompt and prompt_payload, the window's definition, and its
// placement on the monitor it lies on (whole monitor rectangle, bottom-right corner,
// 22 logical pixels in), through the shell's window interface.
//
// The window tasks run on the main loop, each in one step: the lookup of the
// window and its creation cannot interleave with another call.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "commands.hpp"
#include "config/app_context.hpp"
#include "shell/shell.hpp"

namespace ovra {

inline constexpr const char* kPromptLabel = "prompt";
inline constexpr int kPromptWidth = 436;
inline constexpr int kPromptHeight = 460;

// The prompt window's definition: "Ovra — connection request", 436 x 460, hidden
// until parked, undecorated, transparent, above others, no taskbar entry.
WindowDefinition prompt_window_definition(const std::string& browser_args);

// Stores the payload, then shows the prompt window (reused, or built).
// Answers null, or the build error's text.
CommandResult open_prompt(shell::Shell& shell, std::string payload);
// Hides the prompt window when there is one; answers null.
CommandResult close_prompt(shell::Shell& shell);
// Both sizes: resize to width x height logical pixels with the bottom edge kept;
// otherwise park. Answers null.
CommandResult park_prompt(shell::Shell& shell, std::optional<double> width, std::optional<double> height);
// The stored payload text, or null.
CommandResult prompt_payload();

// Placement operations on the prompt window; failures leave it as it was.
void resize_prompt_anchored(shell::Window& window, double width, double height);
void park_prompt_window(shell::Window& window);
bool prompt_on_any_monitor(shell::Window& window);

// The definitions of open_prompt, close_prompt and park_prompt (window tasks on `shell`)
// and prompt_payload (synchronous).
std::vector<CommandDef> prompt_command_defs(shell::Shell& shell);

}  // namespace ovra
