#include "shell/webkitgtk/web_window.hpp"

#include <gdk/gdkx.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "shell/bridge.hpp"
#include "shell/shell.hpp"

namespace ovra::shell::webkitgtk {
namespace {

using nlohmann::json;

// How long asked moves count as on their way while the X server still shows a position
// of the trail. A window manager that never carries a move out is taken at its word
// after this.
constexpr std::int64_t kMoveSettleUs = 1'000'000;
constexpr std::size_t kTrailLimit = 32;

// How often a hide is checked for its end, and how long a transition is waited for at
// most (a window manager that never answers).
constexpr guint kTransitionPollMs = 5;
constexpr std::int64_t kTransitionWaitUs = 1'000'000;

// True once the window manager has let go of a hidden window: it is a child of the root
// window again and its WM_STATE is gone or Withdrawn. Without a manager, at once.
bool withdrawal_done(GtkWindow* window) {
  GdkWindow* gdkw = gtk_widget_get_window(GTK_WIDGET(window));
  if (!gdkw || !GDK_IS_X11_WINDOW(gdkw)) return true;
  GdkDisplay* display = gdk_window_get_display(gdkw);
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  const ::Window xid = GDK_WINDOW_XID(gdkw);
  gdk_x11_display_error_trap_push(display);
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  const bool queried = XQueryTree(xdisplay, xid, &root, &parent, &children, &count) != 0;
  if (children) XFree(children);
  bool managed = false;
  const Atom wm_state = gdk_x11_get_xatom_by_name_for_display(display, "WM_STATE");
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(xdisplay, xid, wm_state, 0, 1, False, wm_state, &type, &format, &items, &after,
                         &data) == Success &&
      data) {
    if (format == 32 && items >= 1) managed = reinterpret_cast<long*>(data)[0] != 0;  // 0: WithdrawnState
    XFree(data);
  }
  gdk_x11_display_error_trap_pop_ignored(display);
  return !queried || (parent == root && !managed);
}

MonitorArea monitor_area(GdkMonitor* m) {
  GdkRectangle r{};
  gdk_monitor_get_geometry(m, &r);  // the whole monitor, in logical pixels
  const int s = std::max(gdk_monitor_get_scale_factor(m), 1);
  return {r.x * s, r.y * s, static_cast<std::uint32_t>(std::max(r.width, 0) * s),
          static_cast<std::uint32_t>(std::max(r.height, 0) * s), static_cast<double>(s)};
}

CommandResult fail(std::string text) { return std::unexpected(std::move(text)); }

json monitor_json(GdkMonitor* m) {
  if (!m) return nullptr;
  GdkRectangle r{};
  gdk_monitor_get_geometry(m, &r);
  int scale = gdk_monitor_get_scale_factor(m);
  const char* model = gdk_monitor_get_model(m);
  return json{{"name", model ? json(model) : json(nullptr)},
              {"position", {{"x", r.x * scale}, {"y", r.y * scale}}},
              {"size", {{"width", r.width * scale}, {"height", r.height * scale}}},
              {"scaleFactor", scale}};
}

GdkDevice* pointer() {
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  return seat ? gdk_seat_get_pointer(seat) : nullptr;
}

}  // namespace

WebWindow::WebWindow(std::string label, GtkWindow* window, WebKitWebView* view, WebKitUserContentManager* ucm)
    : Window(std::move(label)), window_(window), view_(view), ucm_(ucm) {}

WebWindow::~WebWindow() {
  if (reload_source) g_source_remove(reload_source);
  if (transition_timer_) g_source_remove(transition_timer_);
  g_object_unref(ucm_);
}

void WebWindow::hide() {
  GtkWidget* widget = GTK_WIDGET(window_);
  GdkWindow* gdkw = gtk_widget_get_window(widget);
  if (gdkw && gtk_widget_get_mapped(widget)) {
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdkw, &frame);
    int x = 0, y = 0;
    gdk_window_get_origin(gdkw, &x, &y);
    frame_dx_ = x - frame.x;
    frame_dy_ = y - frame.y;
    hidden_in_place_ = true;
  }
  gtk_widget_hide(widget);
}

void WebWindow::show() {
  GtkWidget* widget = GTK_WIDGET(window_);
  GdkWindow* gdkw = gtk_widget_get_window(widget);
  if (gdkw && hidden_in_place_ && !gtk_widget_get_visible(widget)) {
    // The hidden X window is where it was left (or moved to since); GTK hands a
    // position asked for before the map to the window manager as the user's. GTK
    // forgets its position when it unmaps a window, and a window manager would
    // otherwise place it anew.
    int x = 0, y = 0;
    gdk_window_get_origin(gdkw, &x, &y);
    gtk_window_move(window_, x - frame_dx_, y - frame_dy_);
  }
  hidden_in_place_ = false;
  gtk_widget_show(widget);
}

bool WebWindow::visible() const { return gtk_widget_get_visible(GTK_WIDGET(window_)) != FALSE; }

void WebWindow::focus(std::uint32_t time) { gtk_window_present_with_time(window_, time); }

void WebWindow::unminimize() { gtk_window_deiconify(window_); }

std::uint32_t WebWindow::apply_startup_token(std::string_view token) {
  const std::uint32_t time = startup_token_time(token);
  if (token.starts_with("_TIME")) {
    // A bare launch time: it becomes the user time that the window manager weighs when
    // the window is mapped or asks for the focus.
    GdkWindow* gdkw = gtk_widget_get_window(GTK_WIDGET(window_));
    if (gdkw && time != 0 && GDK_IS_X11_WINDOW(gdkw)) gdk_x11_window_set_user_time(gdkw, time);
  } else if (!token.empty()) {
    gtk_window_set_startup_id(window_, std::string(token).c_str());
  }
  return time;
}

void WebWindow::resize(int width, int height) { gtk_window_resize(window_, width, height); }

void WebWindow::request_close() { gtk_window_close(window_); }

std::pair<int, int> WebWindow::shown_position() const {
  int x = 0, y = 0;
  if (GdkWindow* gdkw = gtk_widget_get_window(GTK_WIDGET(window_)))
    gdk_window_get_origin(gdkw, &x, &y);
  else
    gtk_window_get_position(window_, &x, &y);
  return {x, y};
}

WindowGeometry WebWindow::geometry() {
  // GTK on X11 works in logical pixels (physical / scale).
  WindowGeometry g;
  const int s = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  g.scale = s > 0 ? s : 1;
  int width = 0, height = 0;
  // The position from the X server (it may have been moved by others while hidden),
  // unless moves the host asked for are still on their way: while the server shows a
  // position of the trail, the last asked one. A position off the trail is someone
  // else's move (a drag, a change of the display layout).
  auto [x, y] = shown_position();
  if (!trail_.empty()) {
    const std::pair<int, int> shown{x, y};
    const bool on_trail = std::find(trail_.begin(), trail_.end(), shown) != trail_.end();
    if (shown == trail_.back() || !on_trail || g_get_monotonic_time() - moved_at_us_ > kMoveSettleUs) {
      trail_.clear();
    } else {
      x = trail_.back().first;
      y = trail_.back().second;
    }
  }
  // The size as the host last set it: the size hints keep anyone else from changing it.
  if (sized_) {
    width = asked_width_;
    height = asked_height_;
  } else {
    gtk_window_get_size(window_, &width, &height);
  }
  g.outer = {static_cast<std::int32_t>(x * s), static_cast<std::int32_t>(y * s),
             static_cast<std::uint32_t>(std::max(width, 0) * s),
             static_cast<std::uint32_t>(std::max(height, 0) * s)};
  g.inner_width = g.outer.width;
  g.inner_height = g.outer.height;
  return g;
}

std::vector<MonitorArea> WebWindow::monitors() const {
  std::vector<MonitorArea> out;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return out;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
    if (GdkMonitor* m = gdk_display_get_monitor(display, i)) out.push_back(monitor_area(m));
  return out;
}

std::optional<MonitorArea> WebWindow::current_monitor() const {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  GdkMonitor* monitor = nullptr;
  if (GdkWindow* gdkw = gtk_widget_get_window(GTK_WIDGET(window_)))
    monitor = gdk_display_get_monitor_at_window(display, gdkw);
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) return std::nullopt;
  return monitor_area(monitor);
}

void WebWindow::move_to(double x, double y) {
  const int lx = static_cast<int>(std::lround(x)), ly = static_cast<int>(std::lround(y));
  if (trail_.empty() || trail_.size() >= kTrailLimit) trail_ = {shown_position()};
  trail_.emplace_back(lx, ly);
  moved_at_us_ = g_get_monotonic_time();
  // GTK's own request (kept for the next map) and the X window itself, at once: GTK
  // skips a move to where it believes the window already is.
  gtk_window_move(window_, lx, ly);
  if (GdkWindow* gdkw = gtk_widget_get_window(GTK_WIDGET(window_))) gdk_window_move(gdkw, lx, ly);
}

void WebWindow::set_fixed_size(int width, int height) {
  // GTK sizes a window that is not resizable to its content's natural size, which for a
  // web view is its last layout, so the window cannot shrink that way. Instead the fixed
  // size is held by size hints (minimum = maximum): neither the user nor the window
  // manager can change it, as for a window that is not resizable.
  gtk_window_set_resizable(window_, TRUE);
  GdkGeometry hints{};
  hints.min_width = hints.max_width = width;
  hints.min_height = hints.max_height = height;
  gtk_window_set_geometry_hints(window_, nullptr, &hints,
                                static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  gtk_window_resize(window_, width, height);
  sized_ = true;
  asked_width_ = width;
  asked_height_ = height;
}

void WebWindow::begin_transition(Transition t) {
  transition_ = t;
  transition_since_us_ = g_get_monotonic_time();
  if (!transition_timer_) transition_timer_ = g_timeout_add(kTransitionPollMs, on_transition_poll, this);
}

gboolean WebWindow::on_transition_poll(gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  const bool late = g_get_monotonic_time() - self->transition_since_us_ > kTransitionWaitUs;
  if (!late && !(self->transition_ == Transition::hiding && withdrawal_done(self->window_)))
    return G_SOURCE_CONTINUE;
  self->transition_timer_ = 0;
  self->end_transition();
  return G_SOURCE_REMOVE;
}

// The transition is over (or was waited for long enough): a show that waited for the
// end of a hide happens now, else what waited is run.
void WebWindow::end_transition() {
  if (transition_timer_) g_source_remove(transition_timer_);
  transition_timer_ = 0;
  if (transition_ == Transition::none) return;
  transition_ = Transition::none;
  if (std::exchange(show_waiting_, false)) return show_now();
  if (auto op = std::exchange(waiting_op_, nullptr)) op(*this);
}

// The manager mapped the window: the show is over.
void WebWindow::mapped() {
  if (transition_ == Transition::showing) end_transition();
}

// Maps the window without giving it the focus: a user time of 0 tells the window
// manager that the window was not asked for by the user's last input, so it is mapped
// above the others while the keyboard stays where the user is typing. GTK would
// otherwise hand the manager the time of the last input this process saw (a click on an
// earlier card), and the manager would focus the window.
void WebWindow::show_now() {
  GtkWidget* widget = GTK_WIDGET(window_);
  const bool was_visible = gtk_widget_get_visible(widget);
  gtk_window_set_focus_on_map(window_, FALSE);
  gtk_window_set_keep_above(window_, TRUE);
  if (GdkWindow* gdkw = gtk_widget_get_window(widget); gdkw && GDK_IS_X11_WINDOW(gdkw))
    gdk_x11_window_set_user_time(gdkw, 0);
  show();
  if (!was_visible) begin_transition(Transition::showing);
}

void WebWindow::show_without_focus() {
  if (transition_ == Transition::hiding) {
    show_waiting_ = true;
    return;
  }
  show_now();
}

void WebWindow::hide_and_settle() {
  show_waiting_ = false;
  const bool was_visible = visible();
  hide();
  if (!was_visible) return;
  if (withdrawal_done(window_)) {
    end_transition();
    transition_ = Transition::none;
  } else {
    begin_transition(Transition::hiding);
  }
}

void WebWindow::when_settled(std::function<void(Window&)> op) {
  if (transition_ != Transition::none) {
    waiting_op_ = std::move(op);
    return;
  }
  op(*this);
}

std::string WebWindow::page_uri() const {
  const char* uri = webkit_web_view_get_uri(view_);
  return uri ? uri : "";
}

void WebWindow::run_script(const std::string& source) {
  webkit_web_view_evaluate_javascript(view_, source.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

bool WebWindow::add_document_script(std::string_view source, ScriptFrames frames) {
  WebKitUserScript* script =
      webkit_user_script_new(std::string(source).c_str(),
                             frames == ScriptFrames::AllFrames ? WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES
                                                               : WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  if (!script) return false;
  webkit_user_content_manager_add_script(ucm_, script);
  webkit_user_script_unref(script);
  return true;
}

bool WebWindow::on_permission_request(std::function<PermissionAnswer(Permission)> handler) {
  permission_handlers_.push_back(std::move(handler));
  return true;
}

bool WebWindow::on_document_change(std::function<void()> handler) {
  document_handlers_.push_back(std::move(handler));
  return true;
}

void WebWindow::set_script_clipboard_access(bool on) {
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  const gboolean value = on ? TRUE : FALSE;
  if (webkit_settings_get_javascript_can_access_clipboard(settings) != value)
    webkit_settings_set_javascript_can_access_clipboard(settings, value);
}

gboolean WebWindow::permission_requested(WebKitPermissionRequest* request) {
  const Permission kind = WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)      ? Permission::Clipboard
                          : WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request) ? Permission::Notification
                                                                               : Permission::Other;
  for (const auto& handler : permission_handlers_) {
    switch (handler(kind)) {
      case PermissionAnswer::Pass:
        continue;
      case PermissionAnswer::Allow:
        webkit_permission_request_allow(request);
        return TRUE;
      case PermissionAnswer::Deny:
        webkit_permission_request_deny(request);
        return TRUE;
    }
  }
  return FALSE;  // the web view's own default
}

void WebWindow::load_changed(WebKitLoadEvent event) {
  // A new document starts with no listeners: the old page's handlers are gone.
  if (event == WEBKIT_LOAD_STARTED) listeners.clear();
  if (event == WEBKIT_LOAD_FINISHED) return;
  for (const auto& handler : document_handlers_) handler();
}

CommandResult WebWindow::plugin_command(std::string_view plugin, std::string_view cmd, const json& args) {
  const std::string key = "plugin:" + std::string(plugin) + "|" + std::string(cmd);
  auto unsupported = [&key] { return fail("Command " + key + " is not supported by this shell"); };
  GtkWindow* gw = window_;
  GtkWidget* gwid = GTK_WIDGET(gw);
  const double scale = gtk_widget_get_scale_factor(gwid);
  if (plugin == "webview") {
    if (cmd == "webview_size") {
      GtkAllocation a{};
      gtk_widget_get_allocation(GTK_WIDGET(view_), &a);
      return json{{"width", static_cast<int>(a.width * scale)},
                  {"height", static_cast<int>(a.height * scale)}};
    }
    if (cmd == "internal_toggle_devtools") {
      Shell* shell = Shell::current();
      if (!shell || !shell->automation()) return fail("developer tools are off in this build");
      webkit_web_inspector_show(webkit_web_view_get_inspector(view_));
      return json(nullptr);
    }
    return unsupported();
  }
  if (plugin != "window") return unsupported();
  GdkWindow* gdkw = gtk_widget_get_window(gwid);
  const auto state = gdkw ? gdk_window_get_state(gdkw) : GdkWindowState{};
  if (cmd == "close") {
    request_close();
    return json(nullptr);
  }
  if (cmd == "hide") {
    hide();
    return json(nullptr);
  }
  if (cmd == "show") {
    show();
    return json(nullptr);
  }
  if (cmd == "minimize") {
    gtk_window_iconify(gw);
    return json(nullptr);
  }
  if (cmd == "toggle_maximize" || cmd == "internal_toggle_maximize") {
    if (gtk_window_is_maximized(gw))
      gtk_window_unmaximize(gw);
    else
      gtk_window_maximize(gw);
    return json(nullptr);
  }
  if (cmd == "set_size") {
    const json& v = args.contains("value") && args["value"].is_object() ? args["value"] : args;
    if (!v.contains("width") || !v.contains("height") || !v["width"].is_number() || !v["height"].is_number())
      return fail("plugin:window|set_size needs numbers width and height (logical pixels)");
    double wd = v["width"].get<double>(), ht = v["height"].get<double>();
    if (!(wd >= 1 && ht >= 1 && wd < 100000 && ht < 100000))
      return fail("plugin:window|set_size: size out of range");
    gtk_window_resize(gw, static_cast<int>(wd), static_cast<int>(ht));
    return json(nullptr);
  }
  if (cmd == "start_dragging") {
    GdkDevice* dev = pointer();
    if (!dev) return fail("no pointer device");
    // A move begun once the button is up would follow the pointer, keyboard grabbed,
    // until the next click: only a press still held starts one.
    GdkModifierType held{};
    gdk_device_get_state(dev, gtk_widget_get_window(gwid), nullptr, &held);
    if (!(held & GDK_BUTTON1_MASK)) return json(nullptr);
    int x = 0, y = 0;
    gdk_device_get_position(dev, nullptr, &x, &y);
    gtk_window_begin_move_drag(gw, 1, x, y, GDK_CURRENT_TIME);
    return json(nullptr);
  }
  if (cmd == "is_always_on_top") return json((state & GDK_WINDOW_STATE_ABOVE) != 0);
  if (cmd == "is_closable") return json(gtk_window_get_deletable(gw) != FALSE);
  if (cmd == "is_decorated") return json(gtk_window_get_decorated(gw) != FALSE);
  if (cmd == "is_enabled") return json(gtk_widget_is_sensitive(gwid) != FALSE);
  if (cmd == "is_focused") return json(gtk_window_is_active(gw) != FALSE);
  if (cmd == "is_fullscreen") return json((state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
  if (cmd == "is_maximizable" || cmd == "is_resizable") return json(gtk_window_get_resizable(gw) != FALSE);
  if (cmd == "is_minimizable") return json(true);
  if (cmd == "is_maximized") return json(gtk_window_is_maximized(gw) != FALSE);
  if (cmd == "is_minimized") return json((state & GDK_WINDOW_STATE_ICONIFIED) != 0);
  if (cmd == "is_visible") return json(gtk_widget_get_visible(gwid) != FALSE);
  if (cmd == "title") return json(gtk_window_get_title(gw) ? gtk_window_get_title(gw) : "");
  if (cmd == "inner_size" || cmd == "outer_size") {
    int wd = 0, ht = 0;
    gtk_window_get_size(gw, &wd, &ht);
    return json{{"width", static_cast<int>(wd * scale)}, {"height", static_cast<int>(ht * scale)}};
  }
  if (cmd == "inner_position" || cmd == "outer_position") {
    int x = 0, y = 0;
    gtk_window_get_position(gw, &x, &y);
    return json{{"x", static_cast<int>(x * scale)}, {"y", static_cast<int>(y * scale)}};
  }
  if (cmd == "scale_factor") return json(scale);
  if (cmd == "theme") {
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return json(dark ? "dark" : "light");
  }
  GdkDisplay* display = gdk_display_get_default();
  if (cmd == "current_monitor")
    return gdkw ? monitor_json(gdk_display_get_monitor_at_window(display, gdkw)) : json(nullptr);
  if (cmd == "primary_monitor") return monitor_json(gdk_display_get_primary_monitor(display));
  if (cmd == "available_monitors") {
    json list = json::array();
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
      list.push_back(monitor_json(gdk_display_get_monitor(display, i)));
    return list;
  }
  if (cmd == "cursor_position") {
    GdkDevice* dev = pointer();
    if (!dev) return fail("no pointer device");
    int x = 0, y = 0;
    gdk_device_get_position(dev, nullptr, &x, &y);
    return json{{"x", x}, {"y", y}};
  }
  if (cmd == "monitor_from_point") {
    if (!args.contains("x") || !args.contains("y") || !args["x"].is_number() || !args["y"].is_number())
      return fail("plugin:window|monitor_from_point needs numbers x and y");
    return monitor_json(
        gdk_display_get_monitor_at_point(display, args["x"].get<int>(), args["y"].get<int>()));
  }
  return unsupported();  // activity_name, scene_identifier: other platforms only
}

}  // namespace ovra::shell::webkitgtk
