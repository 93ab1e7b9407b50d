// A shell window on GTK 3 + WebKitGTK: a toplevel GtkWindow holding one WebKitWebView with
// a user content manager of its own (so that each bridge call is known to come from its
// window), and the window interface's operations on them.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "shell/window.hpp"

namespace ovra::shell::webkitgtk {

class WebWindow final : public Window {
 public:
  WebWindow(std::string label, GtkWindow* window, WebKitWebView* view, WebKitUserContentManager* ucm);
  ~WebWindow() override;

  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* view() const { return view_; }
  WebKitUserContentManager* content_manager() const { return ucm_; }

  void show() override;
  void hide() override;
  bool visible() const override;
  void focus(std::uint32_t time) override;
  void unminimize() override;
  std::uint32_t apply_startup_token(std::string_view token) override;
  void resize(int width, int height) override;
  void request_close() override;

  WindowGeometry geometry() override;
  std::vector<MonitorArea> monitors() const override;
  std::optional<MonitorArea> current_monitor() const override;
  void move_to(double x, double y) override;
  void set_fixed_size(int width, int height) override;
  void show_without_focus() override;
  void hide_and_settle() override;
  void when_settled(std::function<void(Window&)> op) override;

  std::string page_uri() const override;
  void run_script(const std::string& source) override;
  bool add_document_script(std::string_view source, ScriptFrames frames) override;
  bool on_permission_request(std::function<PermissionAnswer(Permission)> handler) override;
  bool on_document_change(std::function<void()> handler) override;
  void set_script_clipboard_access(bool on) override;
  CommandResult plugin_command(std::string_view plugin, std::string_view command,
                               const nlohmann::json& args) override;

  // The bridge's key of this window's top frame.
  std::string bridge_key;
  // The page the window was opened with, loaded again when its web process ends.
  std::string start_url;
  unsigned lost_web_processes = 0;  // in a row, for the back-off of the reloads
  std::int64_t loaded_at_us = 0;    // monotonic time of the last (re)load
  unsigned reload_source = 0;       // pending reload (GLib source id), or 0

  // The engine's signal handlers hand these on.
  gboolean permission_requested(WebKitPermissionRequest* request);
  void load_changed(WebKitLoadEvent event);
  void mapped();

 private:
  // The window's position as the X server has it, in logical pixels.
  std::pair<int, int> shown_position() const;

  GtkWindow* window_;
  WebKitWebView* view_;
  WebKitUserContentManager* ucm_;
  std::vector<std::function<PermissionAnswer(Permission)>> permission_handlers_;
  std::vector<std::function<void()>> document_handlers_;

  // Set by hide() when it hid a shown window: the client area's offset from the frame's
  // corner then, so that show() can ask for the frame's place again.
  bool hidden_in_place_ = false;
  int frame_dx_ = 0, frame_dy_ = 0;

  // What the host last asked of the window, in logical pixels. Neither answer of GTK and
  // the X server includes a request made moments earlier: gtk_window_get_size gives the
  // size of the last configure event, and under a window manager a move reaches the X
  // server only once the manager has carried it out. A card that reports two sizes back
  // to back would otherwise be resized from the old rectangle, and its bottom edge would
  // move.
  bool sized_ = false;
  int asked_width_ = 0, asked_height_ = 0;
  // Moves not yet shown by the X server: the position it showed when the first of them
  // was asked, then each asked position in order. Empty when settled.
  std::vector<std::pair<int, int>> trail_;
  std::int64_t moved_at_us_ = 0;  // g_get_monotonic_time() of the last asked move

  // The window manager's half of a show or a hide, until it is done (see Window).
  enum class Transition { none, hiding, showing };
  void begin_transition(Transition t);
  void end_transition();
  void show_now();
  static gboolean on_transition_poll(gpointer data);
  Transition transition_ = Transition::none;
  unsigned transition_timer_ = 0;
  std::int64_t transition_since_us_ = 0;
  bool show_waiting_ = false;
  std::function<void(Window&)> waiting_op_;
};

}  // namespace ovra::shell::webkitgtk
