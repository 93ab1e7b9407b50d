/*
 * Works out window rectangles and positions from plain numbers, without touching a window. The
 * resize adds in 64 bits and narrows by saturation, so extreme sizes stop at the int32 limits
 * instead of wrapping. It answers nothing when the outer size would stay the same, which lets the
 * caller skip the window calls.
 */
#include "prompt/placement.hpp"

#include <cmath>
#include <limits>

namespace ovra {
namespace {

std::int32_t saturate(std::int64_t v) {
  constexpr auto lo = std::numeric_limits<std::int32_t>::min();
  constexpr auto hi = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(v < lo ? lo : v > hi ? hi : v);
}

}  // namespace

std::int32_t to_physical(double logical, double scale) {
  const double v = std::round(logical * scale);  // halves go away from zero
  // Tested first: NaN fails both comparisons below and would reach the cast, which is undefined
  // for it.
  if (std::isnan(v)) return 0;
  if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(v);
}

std::optional<PhysicalRect> anchored_resize(double scale, OuterGeometry outer, std::uint32_t inner_width,
                                            std::uint32_t inner_height, double width, double height) {
  const std::int64_t tw = to_physical(width, scale);
  const std::int64_t th = to_physical(height, scale);
  // Outer minus inner is what the frame adds; it is kept around the new inner size.
  const std::int32_t nw = saturate(std::int64_t{outer.width} - inner_width + tw);
  const std::int32_t nh = saturate(std::int64_t{outer.height} - inner_height + th);
  if (std::int64_t{nw} == outer.width && std::int64_t{nh} == outer.height) return std::nullopt;
  // The bottom edge stays: y 200 and height 460 end at 660, so a new height of 500 gives y 160.
  const std::int32_t ny = saturate(std::int64_t{outer.y} + outer.height - nh);
  return PhysicalRect{outer.x, ny, nw, nh};
}

LogicalPoint park_point(const MonitorArea& m, std::uint32_t outer_width, std::uint32_t outer_height) {
  // At scale 2, a monitor 3840 wide at x 0 and a window 872 wide give 1920 - 436 - 22 = 1462.
  const double s = m.scale;
  return {m.x / s + m.width / s - outer_width / s - kParkMarginLogical,
          m.y / s + m.height / s - outer_height / s - kParkMarginLogical};
}

bool on_any_monitor(OuterGeometry outer, std::span<const MonitorArea> monitors) {
  const auto w = static_cast<std::int32_t>(outer.width);
  const auto h = static_cast<std::int32_t>(outer.height);
  if (w <= 0 || h <= 0) return false;
  const std::int64_t x = outer.x, y = outer.y;
  for (const auto& m : monitors) {
    if (x + w > m.x && x < std::int64_t{m.x} + m.width && y + h > m.y && y < std::int64_t{m.y} + m.height)
      return true;
  }
  return false;
}

}  // namespace ovra
