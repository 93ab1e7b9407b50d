// Geometry of the connection-request window: the anchored resize (the page
// reports its card's size and the window grows or shrinks upwards, its left and
// bottom edges fixed), the park position 22 logical pixels inside the monitor's
// bottom-right corner, and the test whether a window still lies on a monitor.
// Pure arithmetic; the prompt window code reads the geometry and applies it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "shell/window.hpp"

namespace ovra {

// A whole monitor and a window's outer rectangle, physical pixels (the window interface's).
using shell::MonitorArea;
using shell::OuterGeometry;

struct PhysicalRect {
  std::int32_t x = 0, y = 0, width = 0, height = 0;
};

struct LogicalPoint {
  double x = 0, y = 0;
};

inline constexpr double kParkMarginLogical = 22.0;

// Logical length times scale, rounded half away from zero, saturated to int32
// (not-a-number gives 0).
std::int32_t to_physical(double logical, double scale);

// The outer rectangle that gives an inner size of width x height logical pixels
// with the left and bottom edges kept, or nothing when the inner size already
// has that size.
std::optional<PhysicalRect> anchored_resize(double scale, OuterGeometry outer, std::uint32_t inner_width,
                                            std::uint32_t inner_height, double width, double height);

// The logical point at which a window of the given outer size sits 22 logical
// pixels inside the monitor's bottom-right corner.
LogicalPoint park_point(const MonitorArea& monitor, std::uint32_t outer_width, std::uint32_t outer_height);

// True when the outer rectangle overlaps some monitor by at least one pixel.
bool on_any_monitor(OuterGeometry outer, std::span<const MonitorArea> monitors);

}  // namespace ovra
