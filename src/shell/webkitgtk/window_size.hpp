#pragma once
// The size a window opens at: its definition's size, made to fit the work area of the
// monitor it opens on, never below the definition's minimum size.
#include <gtk/gtk.h>

#include <utility>

#include "config/app_context.hpp"

namespace ovra::shell::webkitgtk {

/// Width and height (logical pixels) for a new window of `def` on `screen`.
std::pair<int, int> initial_window_size(const WindowDefinition& def, GdkScreen* screen);

}  // namespace ovra::shell::webkitgtk
