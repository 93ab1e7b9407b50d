#include "shell/webkitgtk/resize_edges.hpp"

#include <array>

namespace ovra::shell::webkitgtk {
namespace {

// The window that owns a band, and the bands, for the window-state handler.
struct Bands {
  GtkWindow* window = nullptr;
  std::array<GtkWidget*, 4> boxes{};
};

const char* cursor_name(GdkWindowEdge edge) {
  switch (edge) {
    case GDK_WINDOW_EDGE_NORTH_WEST:
      return "nw-resize";
    case GDK_WINDOW_EDGE_NORTH:
      return "n-resize";
    case GDK_WINDOW_EDGE_NORTH_EAST:
      return "ne-resize";
    case GDK_WINDOW_EDGE_WEST:
      return "w-resize";
    case GDK_WINDOW_EDGE_EAST:
      return "e-resize";
    case GDK_WINDOW_EDGE_SOUTH_WEST:
      return "sw-resize";
    case GDK_WINDOW_EDGE_SOUTH:
      return "s-resize";
    case GDK_WINDOW_EDGE_SOUTH_EAST:
      return "se-resize";
  }
  return "default";
}

GdkCursorType cursor_type(GdkWindowEdge edge) {
  switch (edge) {
    case GDK_WINDOW_EDGE_NORTH_WEST:
      return GDK_TOP_LEFT_CORNER;
    case GDK_WINDOW_EDGE_NORTH:
      return GDK_TOP_SIDE;
    case GDK_WINDOW_EDGE_NORTH_EAST:
      return GDK_TOP_RIGHT_CORNER;
    case GDK_WINDOW_EDGE_WEST:
      return GDK_LEFT_SIDE;
    case GDK_WINDOW_EDGE_EAST:
      return GDK_RIGHT_SIDE;
    case GDK_WINDOW_EDGE_SOUTH_WEST:
      return GDK_BOTTOM_LEFT_CORNER;
    case GDK_WINDOW_EDGE_SOUTH:
      return GDK_BOTTOM_SIDE;
    case GDK_WINDOW_EDGE_SOUTH_EAST:
      return GDK_BOTTOM_RIGHT_CORNER;
  }
  return GDK_LEFT_PTR;
}

// The edge under the pointer of an event on a band, from its place in the window.
std::optional<GdkWindowEdge> edge_of(GtkWidget* band, double x_root, double y_root) {
  GtkWidget* top = gtk_widget_get_toplevel(band);
  GdkWindow* gdkw = gtk_widget_get_window(top);
  if (!gdkw) return std::nullopt;
  int ox = 0, oy = 0;
  gdk_window_get_origin(gdkw, &ox, &oy);
  return resize_edge_at(static_cast<int>(x_root) - ox, static_cast<int>(y_root) - oy,
                        gtk_widget_get_allocated_width(top), gtk_widget_get_allocated_height(top));
}

gboolean on_motion(GtkWidget* band, GdkEventMotion* event, gpointer) {
  auto edge = edge_of(band, event->x_root, event->y_root);
  if (!edge || !event->window) return FALSE;
  GdkDisplay* display = gdk_window_get_display(event->window);
  GdkCursor* cursor = gdk_cursor_new_from_name(display, cursor_name(*edge));
  if (!cursor) cursor = gdk_cursor_new_for_display(display, cursor_type(*edge));
  gdk_window_set_cursor(event->window, cursor);
  if (cursor) g_object_unref(cursor);
  return TRUE;
}

gboolean on_press(GtkWidget* band, GdkEventButton* event, gpointer data) {
  if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY) return TRUE;
  auto edge = edge_of(band, event->x_root, event->y_root);
  if (!edge) return TRUE;
  gtk_window_begin_resize_drag(static_cast<Bands*>(data)->window, *edge, static_cast<gint>(event->button),
                               static_cast<gint>(event->x_root), static_cast<gint>(event->y_root),
                               event->time);
  return TRUE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  const bool edges =
      (event->new_window_state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) == 0;
  for (GtkWidget* box : static_cast<Bands*>(data)->boxes) gtk_widget_set_visible(box, edges);
  return FALSE;
}

}  // namespace

std::optional<GdkWindowEdge> resize_edge_at(int x, int y, int width, int height) {
  if (x < 0 || y < 0 || x >= width || y >= height) return std::nullopt;
  const bool north = y < kResizeBand, south = y >= height - kResizeBand;
  const bool west = x < kResizeBand, east = x >= width - kResizeBand;
  if (!north && !south && !west && !east) return std::nullopt;
  // The ends of each band, kResizeCorner long, belong to the corner.
  const bool near_west = x < kResizeCorner, near_east = x >= width - kResizeCorner;
  const bool near_north = y < kResizeCorner, near_south = y >= height - kResizeCorner;
  if ((north && near_west) || (west && near_north)) return GDK_WINDOW_EDGE_NORTH_WEST;
  if ((north && near_east) || (east && near_north)) return GDK_WINDOW_EDGE_NORTH_EAST;
  if ((south && near_west) || (west && near_south)) return GDK_WINDOW_EDGE_SOUTH_WEST;
  if ((south && near_east) || (east && near_south)) return GDK_WINDOW_EDGE_SOUTH_EAST;
  if (north) return GDK_WINDOW_EDGE_NORTH;
  if (south) return GDK_WINDOW_EDGE_SOUTH;
  return west ? GDK_WINDOW_EDGE_WEST : GDK_WINDOW_EDGE_EAST;
}

void add_with_resize_edges(GtkWindow* window, GtkWidget* content) {
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), content);
  auto* bands = new Bands{window, {}};
  struct Place {
    GtkAlign halign, valign;
    int width, height;
  };
  const std::array<Place, 4> places = {{
      {GTK_ALIGN_FILL, GTK_ALIGN_START, -1, kResizeBand},  // top
      {GTK_ALIGN_FILL, GTK_ALIGN_END, -1, kResizeBand},    // bottom
      {GTK_ALIGN_START, GTK_ALIGN_FILL, kResizeBand, -1},  // left
      {GTK_ALIGN_END, GTK_ALIGN_FILL, kResizeBand, -1},    // right
  }};
  for (std::size_t i = 0; i < places.size(); ++i) {
    // An event box without a window of its own to draw: an input-only band over the page.
    GtkWidget* box = gtk_event_box_new();
    gtk_event_box_set_visible_window(GTK_EVENT_BOX(box), FALSE);
    gtk_widget_add_events(box, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK);
    gtk_widget_set_halign(box, places[i].halign);
    gtk_widget_set_valign(box, places[i].valign);
    gtk_widget_set_size_request(box, places[i].width, places[i].height);
    g_signal_connect(box, "motion-notify-event", G_CALLBACK(on_motion), bands);
    g_signal_connect(box, "button-press-event", G_CALLBACK(on_press), bands);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), box);
    gtk_widget_show(box);
    bands->boxes[i] = box;
  }
  g_signal_connect_data(
      window, "window-state-event", G_CALLBACK(on_window_state), bands,
      [](gpointer data, GClosure*) { delete static_cast<Bands*>(data); }, GConnectFlags(0));
  gtk_widget_show(overlay);
  gtk_container_add(GTK_CONTAINER(window), overlay);
}

}  // namespace ovra::shell::webkitgtk
