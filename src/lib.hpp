// Start-up sequence, application context hand-over and the command table
// (`dispatch_command`) of the desktop host.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands.hpp"
#include "platform/json_text.hpp"

namespace ovra {
namespace shell {
class Shell;
struct Window;
}  // namespace shell

// One call from a page, as the shell hands it over.
struct CommandCall {
  std::string name;
  nlohmann::json args = nlohmann::json::object();  // the named arguments
  bool bytes_payload = false;                      // the body was raw bytes, not JSON
  std::string window_label;                        // from the host's own knowledge of the view
  Responder respond;
};

// Takes every call of the application's own pages (names without "plugin:"). Returns
// false for a name that is not one of the 17 commands or whose command has not been
// provided; the shell then answers "Command <name> not found". Main thread only.
bool dispatch_command(CommandCall call);

// Index of a native command name (length first, then content), or -1.
int find_command(std::string_view name);

enum class ArgType { String, Boolean, Number, Any };
struct ArgSpec {
  const char* key;
  ArgType type;
  bool optional = false;
};

// Reads a command's arguments in order; the first that cannot be read gives its text.
std::expected<CommandArgs, std::string> read_args(std::string_view command,
                                                  const nlohmann::json& args, bool bytes_payload,
                                                  std::span<const ArgSpec> specs);

// The JSON reader's description of a type mismatch: "invalid type: integer `5`, expected a string".
std::string describe_mismatch(const nlohmann::json& value, ArgType expected);

// Compact JSON with keys sorted at every depth; invalid UTF-8 written as U+FFFD.
std::string to_json_text(const nlohmann::json& value);

// True when `args` holds the exact argument "--autostart" (any position, program path included).
bool has_autostart_flag(int argc, char** argv);

// Pieces of start-up that other modules provide; an empty one is left out. Fill them
// (and the command slots of commands.hpp) in main() before run().
struct StartupHooks {
  enum class Gate { First, Other, Failed };
  struct GateResult {
    Gate gate = Gate::First;
    std::string error;
  };
  std::function<GateResult(bool autostart)> acquire_instance;       // instance gate
  std::function<void()> release_instance;                           // after a clean shell run
  std::function<std::expected<void, std::string>()> build_tray;     // setup step 2
  std::function<void()> reveal_listener;                            // runs on its own thread
  std::function<void()> hide_main_window;                           // setup step 4
  std::function<void()> autostart_worker;                           // runs on its own thread
  // Clipboard-grant plugin: called for every web view the shell creates.
  std::function<void(shell::Shell&, shell::Window&)> clipboard_grant;
  // Window-event handler: a close request of a window; true cancels the close.
  std::function<bool(shell::Shell&, const std::string& label)> on_close_requested;
};
StartupHooks& startup_hooks();

// The whole start-up; returns the process's exit code (0 or 101).
int run(int argc, char** argv);

}  // namespace ovra
