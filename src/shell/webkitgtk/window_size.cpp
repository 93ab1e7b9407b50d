#include "shell/webkitgtk/window_size.hpp"

#include <algorithm>

namespace ovra::shell::webkitgtk {
namespace {

// The monitor the window opens on: the one at its configured position, else the
// primary monitor (where the window manager puts a new window unless told otherwise),
// else the one at the screen's origin (where X puts it when no window manager runs).
GdkMonitor* opening_monitor(const WindowDefinition& def, GdkDisplay* display) {
  if (def.x && def.y) return gdk_display_get_monitor_at_point(display, *def.x, *def.y);
  if (GdkMonitor* primary = gdk_display_get_primary_monitor(display)) return primary;
  return gdk_display_get_monitor_at_point(display, 0, 0);
}

int fit(int wanted, int available, int minimum) {
  if (available > 0) wanted = std::min(wanted, available);
  return std::max(wanted, minimum);
}

}  // namespace

std::pair<int, int> initial_window_size(const WindowDefinition& def, GdkScreen* screen) {
  GdkDisplay* display = screen ? gdk_screen_get_display(screen) : gdk_display_get_default();
  GdkMonitor* monitor = display ? opening_monitor(def, display) : nullptr;
  if (!monitor) return {def.width, def.height};
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  return {fit(def.width, area.width, def.min_width.value_or(0)),
          fit(def.height, area.height, def.min_height.value_or(0))};
}

}  // namespace ovra::shell::webkitgtk
