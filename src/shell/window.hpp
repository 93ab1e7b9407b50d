// A window of the shell, as everything above the engine sees it: a label, a page of the
// private origin in a web view, visibility and focus, the geometry the prompt window is
// placed with, and the few engine hooks the plugins need. The engine folder
// (shell/webkitgtk/) implements it; nothing here names the toolkit.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands.hpp"

namespace ovra::shell {

// A monitor's whole rectangle in physical pixels, and its scale (physical per logical).
struct MonitorArea {
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
  double scale = 1.0;
};

// A window's outer rectangle (the window with its frame) in physical pixels.
struct OuterGeometry {
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
};

struct WindowGeometry {
  double scale = 1.0;
  OuterGeometry outer;
  std::uint32_t inner_width = 0, inner_height = 0;  // the content, physical pixels
};

// What a page asked permission for, and a handler's answer (Pass: the next handler, and
// after the last the web view's own default, decides).
enum class Permission { Clipboard, Notification, Other };
enum class PermissionAnswer { Allow, Deny, Pass };

// Which frames a document script runs in.
enum class ScriptFrames { TopFrame, AllFrames };

class Window {
 public:
  explicit Window(std::string label) : label_(std::move(label)) {}
  virtual ~Window() = default;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& label() const { return label_; }

  // Shows the window. One that hide() hid while it was shown comes back where it is
  // now (where it was hidden, or where it was moved while hidden).
  virtual void show() = 0;
  // Hides the window; a shown one keeps its place for show().
  virtual void hide() = 0;
  virtual bool visible() const = 0;
  // Raises the window and asks for the focus; `time` is the X time of the user action
  // behind the request (0: the last one this process saw).
  virtual void focus(std::uint32_t time) = 0;
  virtual void unminimize() = 0;
  // The foreground hand-over of a launch, before the window is shown (see
  // Shell::apply_startup_token). Returns the token's time (0 when it carries none).
  virtual std::uint32_t apply_startup_token(std::string_view token) = 0;
  // Sets the window's size in logical pixels (both at least 1).
  virtual void resize(int width, int height) = 0;
  // Asks the window to close, as its close button would: the close handler may cancel it.
  virtual void request_close() = 0;

  // Geometry, as the placement of the prompt window needs it. Sizes and positions that
  // the host asked for count at once, before the window manager has carried them out.
  virtual WindowGeometry geometry() = 0;
  // Every monitor, and the one the window lies on (else the primary one).
  virtual std::vector<MonitorArea> monitors() const = 0;
  virtual std::optional<MonitorArea> current_monitor() const = 0;
  // Moves the window's outer corner to (x, y), logical pixels.
  virtual void move_to(double x, double y) = 0;
  // Fixes the content's size to width by height logical pixels: neither the user nor the
  // window manager can change it.
  virtual void set_fixed_size(int width, int height) = 0;

  // The window manager's half of a show or a hide takes a moment of its own. Meanwhile
  // the window's position is the manager's work in progress: after a hide a reparenting
  // manager still holds the window in its frame until it lets go of it, and after a show
  // the window sits in a new frame that is not placed yet, so a move sent then lands
  // relative to that frame.
  //
  // Shows the window above the others without taking the keyboard from the user's
  // application (the user gives it the focus with a click or the manager's window
  // switcher). Asked while the manager still lets go of the window after
  // hide_and_settle(), the show happens once it has, as a client must wait before it
  // maps a withdrawn window again.
  virtual void show_without_focus() = 0;
  // Hides the window; the manager's half of the hide is then waited for.
  virtual void hide_and_settle() = 0;
  // Runs `op` now, or once the manager's half of a show or hide is over (at most a
  // moment later); an `op` that waits is replaced by a later one.
  virtual void when_settled(std::function<void(Window&)> op) = 0;

  // The address of the page the web view shows now.
  virtual std::string page_uri() const = 0;
  // Runs a script in the page's top frame; its result is not awaited.
  virtual void run_script(const std::string& source) = 0;
  // A script that runs before every document of the view (in the frames named), from now on.
  virtual bool add_document_script(std::string_view source, ScriptFrames frames) = 0;
  // Handlers of the page's permission requests, asked in the order they were added.
  virtual bool on_permission_request(std::function<PermissionAnswer(Permission)> handler) = 0;
  // Called as each load starts (before the new document runs) and as it commits.
  virtual bool on_document_change(std::function<void()> handler) = 0;
  // Whether the page's scripts may use the clipboard without a user gesture.
  virtual void set_script_clipboard_access(bool on) = 0;
  // The shell's "window" and "webview" plugin commands that act on this window (the
  // permission check is done).
  virtual CommandResult plugin_command(std::string_view plugin, std::string_view command,
                                       const nlohmann::json& args) = 0;

  // The page's event listeners (plugin:event|listen): id -> event name. A new document
  // starts with none.
  std::map<std::int64_t, std::string> listeners;

 private:
  std::string label_;
};

// The X time a start-up token carries: the decimal number after its "_TIME" (the
// desktop's start-up id form), or 0 when it has none that fits 32 bits.
std::uint32_t startup_token_time(std::string_view token);

}  // namespace ovra::shell
