// Our web-view application shell: the main loop, windows found by label, the command
// bridge from the pages (checked by the bridge rules, routed past the permission table),
// events to pages, the private page origin served from the page table, notifications
// and the test-only automation switch. This header is the shell as the host's pieces use
// it; the engine (shell/webkitgtk/) builds the windows and runs the loop.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands.hpp"
#include "config/app_context.hpp"
#include "logging.hpp"
#include "shell/window.hpp"

namespace ovra::shell {

class Shell {
 public:
  using ViewHook = std::function<void(Shell&, Window&)>;
  using SetupStep = std::function<std::expected<void, std::string>(Shell&)>;
  using CloseHandler = std::function<bool(Shell&, const std::string& label)>;
  using CommandHandler = std::function<bool(CommandCall)>;

  explicit Shell(ApplicationContext context);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // The shell of this process (set while one exists); main thread only.
  static Shell* current();

  // Builder steps, in the order the host registers them.
  void add_plugin(std::string name, ViewHook on_view_created);
  void set_setup(SetupStep step);
  void set_close_handler(CloseHandler handler);
  void set_command_handler(CommandHandler handler);

  // Builds the application and runs its loop. Returns an error when the application
  // cannot be built (no display); a failure of window creation or of the setup step
  // ends the process with 101 ("Failed to setup app: ..."). When the loop ends, the
  // process ends with the loop's exit code.
  std::expected<void, std::string> run();

  // The first half of run(): the toolkit on X11 and the web context with the page
  // origin. Benchmarks and tests that drive the loop themselves call it instead of run().
  std::expected<void, std::string> init();

  // Ends the loop; the process then exits with `code`, after the exit steps.
  void exit(int code);
  // Ends the loop as exit() does once every page has handed over what it holds back (its
  // quit handler, when it set one, has settled), or after kQuitWaitMs, whichever is first.
  void quit(int code);
  static constexpr unsigned kQuitWaitMs = 2000;
  // A step run on the main thread once the loop has ended, before the process exits
  // (for example writing out what is still queued on the session bus).
  void add_exit_step(std::function<void()> step);

  Window* find(std::string_view label);
  std::vector<std::string> labels() const;
  std::expected<Window*, std::string> create_window(const WindowDefinition& def);
  // Sends an event to the page of one window, or of every window (label empty), when
  // that page listens for it.
  void emit(std::string_view event, const nlohmann::json& payload, std::string_view label = {});
  // Window operations by label; a label with no window fails with "window not found: <label>".
  std::expected<void, std::string> show(std::string_view label);
  std::expected<void, std::string> hide(std::string_view label);
  // Raises the window and asks for the focus; `time` is the X time of the user action
  // behind the request (0: the last one this process saw).
  std::expected<void, std::string> focus(std::string_view label, std::uint32_t time = 0);
  // The foreground hand-over of a launch, before the window is shown: the time the
  // start-up token carries (after "_TIME") becomes the window's user time, and a
  // desktop start-up id is set on the window, which marks that launch complete once the
  // window is shown. Returns the token's time (0 when it carries none) for focus().
  std::expected<std::uint32_t, std::string> apply_startup_token(std::string_view label,
                                                                std::string_view token);
  std::expected<void, std::string> unminimize(std::string_view label);
  std::expected<void, std::string> set_size(std::string_view label, int width, int height);

  const ApplicationContext& context() const { return context_; }
  bool automation() const { return automation_; }

  // One bridge message of a window that passed the bridge's message rules: plugin
  // commands past the permission table, the rest to the command handler.
  void handle_call(Window& w, std::string name, nlohmann::json args, bool bytes_payload, Responder respond);

  // The engine's half of the shell (shell/webkitgtk/).
  struct Engine;

 private:
  friend struct Engine;
  // A close request of a window (its close button, or request_close): true cancels it.
  bool close_requested(const std::string& label);
  // A window's toolkit object is gone: its record goes; the last one ends the application.
  void window_destroyed(Window* w);

  ApplicationContext context_;
  std::unique_ptr<Engine> engine_;
  bool automation_ = false;
  int exit_code_ = 0;
  bool quitting_ = false;
  std::vector<std::pair<std::string, ViewHook>> plugins_;
  std::vector<std::function<void()>> exit_steps_;
  SetupStep setup_;
  CloseHandler on_close_;
  CommandHandler on_command_;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
};

// Plugin commands ("plugin:<plugin>|<command>") that passed the permission check.
CommandResult run_plugin_command(Shell& shell, Window& caller, std::string_view key,
                                 const nlohmann::json& args);

// The web engine's version, "major.minor.micro".
std::string engine_version();

// Shows a desktop notification; fails with the notification server's text.
std::expected<void, std::string> show_notification(const std::string& title, const std::string& body);

// Sends the toolkit's and the engine's own messages (the GLib log of this process) to
// the host's log, with the target "glib" and the message "<domain>: <text>". Messages
// the log's filter drops, and every message while no log is installed, take the
// toolkit's default road (stderr). Installed once per process; later calls do nothing.
void route_toolkit_log();
// The log level of a GLib message level: error and critical are Error, warning is Warn,
// message and info are Info, debug is Debug.
logging::Level toolkit_log_level(int glib_log_level);

// Ends the process at once with 101 after writing `text` on the standard error stream.
[[noreturn]] void fatal(const std::string& text);

}  // namespace ovra::shell
