/*
 * Checks the arithmetic that places a window: logical sizes become physical pixels through the
 * monitor scale, a resize keeps the lower left corner in place, and a parked window sits near the
 * lower right corner of its monitor. All inputs are plain numbers, so no display is needed.
 */
#include "prompt/placement.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace ovra;

// For example 200.3 x 1.5 is 300.45 and gives 300. Values beyond 32 bits stop at the nearest
// limit, and not-a-number gives 0.
TEST(PromptPlacement, ToPhysicalRoundsHalfAwayFromZeroAndSaturates) {
  struct Case {
    double logical, scale;
    std::int32_t expected;
  } cases[] = {
      {300, 1.5, 450},
      {200.3, 1.5, 300},
      {101, 1.25, 126},
      {2.5, 1.0, 3},
      {-2.5, 1.0, -3},
      {436, 1.0, 436},
      {1e12, 1.0, std::numeric_limits<std::int32_t>::max()},
      {-1e12, 1.0, std::numeric_limits<std::int32_t>::min()},
      {std::nan(""), 1.0, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(to_physical(c.logical, c.scale), c.expected) << c.logical << "x" << c.scale;
}

TEST(PromptPlacement, AnchoredResizeKeepsLeftAndBottomEdges) {
  // Already the wanted size: nothing to do.
  EXPECT_FALSE(anchored_resize(1.0, {100, 200, 436, 460}, 436, 460, 436, 460));

  // Scale 1.5: 300 x 200.3 logical is 450 x 300 physical; frameless window.
  auto r = anchored_resize(1.5, {1000, 400, 654, 690}, 654, 690, 300, 200.3);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->width, 450);
  EXPECT_EQ(r->height, 300);
  EXPECT_EQ(r->x, 1000);
  // The bottom edge was at 400 + 690 = 1090, so a height of 300 puts the top at 790.
  EXPECT_EQ(r->y + r->height, 400 + 690);

  // A frame around the page keeps its thickness: outer grows by the inner change.
  r = anchored_resize(1.0, {0, 0, 440, 490}, 436, 460, 436, 500);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->width, 440);
  // The frame adds 490 - 460 = 30 to the height, so the outer height is 500 + 30 = 530. With the
  // bottom still at 490, y becomes -40.
  EXPECT_EQ(r->height, 530);
  EXPECT_EQ(r->y, -40);
}

// The result is in logical pixels. In the second case 2880 / 1.5 = 1920 and 654 / 1.5 = 436, so x
// is 1920 - 436 - 22 = 1462.
TEST(PromptPlacement, ParkPointIsTwentyTwoLogicalPixelsInsideTheCorner) {
  struct Case {
    MonitorArea m;
    std::uint32_t w, h;
    double x, y;
  } cases[] = {
      {{0, 0, 1920, 1080, 1.0}, 436, 460, 1462, 598},
      {{0, 0, 2880, 1620, 1.5}, 654, 690, 1462, 598},
      {{1920, 0, 1280, 1024, 1.0}, 436, 460, 1920 + 1280 - 436 - 22, 1024 - 460 - 22},
      {{-1280, -200, 1280, 1024, 2.0}, 872, 920, -640 + 640 - 436 - 22, -100 + 512 - 460 - 22},
  };
  for (const auto& c : cases) {
    auto p = park_point(c.m, c.w, c.h);
    EXPECT_DOUBLE_EQ(p.x, c.x);
    EXPECT_DOUBLE_EQ(p.y, c.y);
  }
}

TEST(PromptPlacement, OnAnyMonitorNeedsAnOverlapOfOnePixel) {
  const std::vector<MonitorArea> monitors = {{0, 0, 1920, 1080, 1.0}, {1920, 0, 1280, 1024, 1.0}};
  struct Case {
    OuterGeometry g;
    bool expected;
  } cases[] = {
      {{1462, 598, 436, 460}, true}, {{-436, 100, 436, 460}, false},         // ends exactly at the left edge
      {{-435, 100, 436, 460}, true}, {{3200, 0, 100, 100}, false},           // right of the second monitor
      {{3199, 0, 100, 100}, true},   {{100, 1080, 100, 100}, false},         // below the first monitor
      {{100, 100, 0, 100}, false},   {{100, 100, 0x80000000u, 100}, false},  // negative as a signed width
  };
  for (const auto& c : cases) EXPECT_EQ(on_any_monitor(c.g, monitors), c.expected) << c.g.x << "," << c.g.y;
  EXPECT_FALSE(on_any_monitor({0, 0, 10, 10}, {}));
}
