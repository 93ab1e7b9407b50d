// The shell's tray icon: a freedesktop StatusNotifierItem on the session bus,
// its menu served with libdbusmenu-glib.
//
// The item is exported on a bus name of its own and registered with the
// StatusNotifierWatcher whenever one is (or later becomes) present; with no tray
// host on the desktop the item simply waits, which is not a failure. Having no
// session bus at all is a failure. All callbacks run on the GLib main loop.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ovra::shell {

// Mouse activity on the icon, as the tray host reports it. A tray host sends
// Activate for a left click (released), SecondaryActivate for a middle click and
// ContextMenu for a right click, after which it shows the menu itself.
struct TrayIconEvent {
  enum class Kind { click, double_click, pointer_enter, pointer_move, pointer_leave } kind = Kind::click;
  enum class Button { left, right, middle } button = Button::left;
  enum class State { up, down } state = State::up;
};

struct TrayMenuItem {
  std::string id;  // reported to the menu handler
  std::string text;
  bool enabled = true;
};

struct TrayIconImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, rows top to bottom
};

struct TraySpec {
  std::string id;       // the item's Id
  std::string tooltip;  // title of the tooltip and of the item
  TrayIconImage icon;
  std::vector<TrayMenuItem> menu;
  bool menu_on_left_click = false;  // false: a left click activates instead of opening the menu
  std::function<void(std::string_view item_id)> on_menu;
  std::function<void(const TrayIconEvent&)> on_icon;
};

class StatusNotifier {
 public:
  // Exports the item and its menu on the session bus. Fails only when there is
  // no session bus or the objects cannot be exported.
  static std::expected<std::unique_ptr<StatusNotifier>, std::string> create(TraySpec spec);
  ~StatusNotifier();
  StatusNotifier(const StatusNotifier&) = delete;
  StatusNotifier& operator=(const StatusNotifier&) = delete;

  // The bus name the item is exported on ("org.kde.StatusNotifierItem-PID-N").
  const std::string& bus_name() const;
  // Whether a StatusNotifierWatcher has accepted the registration.
  bool registered() const;
  // Writes out everything queued on the item's bus connection (the reply to the menu
  // event that chose "Quit", for one), waiting at most a moment for the bus.
  void flush();

  struct Impl;

 private:
  explicit StatusNotifier(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace ovra::shell
