// Our web-view application shell on GTK 3 + WebKitGTK 4.1: the main loop, windows found
// by label, the command bridge (script message handler with reply, one user content
// manager per view), the permission check of plugin commands, events to pages, the
// private page origin served from the page table, notifications and the test-only
// automation switch.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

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

namespace ovra::shell {

struct Window {
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* ucm = nullptr;
  std::map<std::int64_t, std::string> listeners;  // event id -> event name
  // The secret that the top frame's own postMessage adds to each bridge message; a
  // frame inside the page (a sandboxed one included) cannot read it, so its calls are
  // refused.
  std::string bridge_key;
  // The page the window was opened with, loaded again when its web process ends.
  std::string start_url;
  unsigned lost_web_processes = 0;  // in a row, for the back-off of the reloads
  std::int64_t loaded_at_us = 0;    // monotonic time of the last (re)load
  unsigned reload_source = 0;       // pending reload (GLib source id), or 0
  // Set by hide_window when it hid a shown window: the client area's offset from the
  // frame's corner then, so that show_window can ask for the frame's place again.
  bool hidden_in_place = false;
  int frame_dx = 0, frame_dy = 0;
};

// Hides a window; a shown one keeps its place for show_window.
void hide_window(Window& w);
// Shows a window. One that hide_window hid is asked for the place it has now (where
// it was hidden, or where it was moved while hidden): GTK forgets its position when
// it unmaps a window, and a window manager would otherwise place it anew.
void show_window(Window& w);

// The name of the bridge's script message handler (window.webkit.messageHandlers.ovra).
inline constexpr const char* kBridgeName = "ovra";
// Largest accepted argument object of one bridge call, as JSON text.
inline constexpr std::size_t kMaxBridgeArgs = 16 * 1024 * 1024;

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

  // The first half of run(): GTK on X11 and the web context with the page origin.
  // Benchmarks and tests that drive the loop themselves call it instead of run().
  std::expected<void, std::string> init();

  // Ends the loop; the process then exits with `code`, after the exit steps.
  void exit(int code);
  // A step run on the main thread once the loop has ended, before the process exits
  // (for example writing out what is still queued on the session bus).
  void add_exit_step(std::function<void()> step);

  Window* find(std::string_view label);
  std::vector<std::string> labels() const;
  std::expected<Window*, std::string> create_window(const WindowDefinition& def);
  // Sends an event to the page of one window, or of every window (label empty), when
  // that page listens for it.
  void emit(std::string_view event, const nlohmann::json& payload, std::string_view label = {});
  // Asks a window to close, as its close button would: the close handler may cancel it.
  void request_close(Window& w);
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
  std::expected<std::uint32_t, std::string> apply_startup_token(std::string_view label, std::string_view token);
  std::expected<void, std::string> unminimize(std::string_view label);
  std::expected<void, std::string> set_size(std::string_view label, int width, int height);

  const ApplicationContext& context() const { return context_; }
  WebKitWebContext* web_context() const { return web_context_; }
  bool automation() const { return automation_; }

  // Handles one bridge message (exposed for tests of the routing rules).
  void handle_call(Window& w, std::string name, nlohmann::json args, bool bytes_payload,
                   Responder respond);

 private:
  friend struct ShellSignals;
  void init_web_context();
  void destroy_window(Window* w);
  // A view's web process ended: the page is loaded again (with a back-off when it keeps
  // ending); a hidden window that the host opened at run time is closed instead and made
  // anew when it is next needed.
  void web_process_ended(Window& w, WebKitWebProcessTerminationReason reason);

  ApplicationContext context_;
  WebKitWebContext* web_context_ = nullptr;
  bool automation_ = false;
  bool software_gl_ = false;  // the display's GL is a software rasterizer
  int exit_code_ = 0;
  std::vector<std::pair<std::string, ViewHook>> plugins_;
  std::vector<std::function<void()>> exit_steps_;
  SetupStep setup_;
  CloseHandler on_close_;
  CommandHandler on_command_;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
  std::int64_t next_event_id_ = 1;
};

// True while the main loop runs and takes tasks (from start of the loop until exit());
// readable from any thread.
bool main_loop_running();

// True when `uri` lies under the private page origin.
bool is_page_origin_uri(const char* uri);

// The X time a start-up token carries: the decimal number after its "_TIME" (the
// desktop's start-up id form), or 0 when it has none that fits 32 bits.
std::uint32_t startup_token_time(std::string_view token);

// Plugin commands ("plugin:<plugin>|<command>") that passed the permission check.
CommandResult run_plugin_command(Shell& shell, Window& caller, std::string_view key,
                                 const nlohmann::json& args);

// Shows a desktop notification (libnotify); fails with the notification server's text.
std::expected<void, std::string> show_notification(const std::string& title, const std::string& body);

// Ends the process at once with 101 after writing `text` on the standard error stream.
[[noreturn]] void fatal(const std::string& text);

}  // namespace ovra::shell
