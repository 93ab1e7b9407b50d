// Resize edges for an undecorated, resizable window. Without a frame the window manager
// offers no edges to drag, so a band along each edge of the window's own content starts
// the window manager's resize (gtk_window_begin_resize_drag) with the cursor of that
// edge; the corners' ends of the bands resize both ways. The window's minimum size is
// the window manager's to keep (geometry hints). A maximised or full-screen window has
// no edges.
#pragma once

#include <gtk/gtk.h>

#include <optional>

namespace ovra::shell::webkitgtk {

// Thickness of the bands and the length of a corner's end of each band, in logical pixels.
inline constexpr int kResizeBand = 5;
inline constexpr int kResizeCorner = 16;

// The edge that a press at (x, y) of a window of that size resizes, or none when the
// point lies inside the bands.
std::optional<GdkWindowEdge> resize_edge_at(int x, int y, int width, int height);

// Puts `content` into `window` under the four bands.
void add_with_resize_edges(GtkWindow* window, GtkWidget* content);

}  // namespace ovra::shell::webkitgtk
