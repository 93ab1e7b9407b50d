// The main window's resize edges (which edge a press in the bands resizes) and the time a
// launch's start-up token hands over.
#include <gtest/gtest.h>

#include "shell/shell.hpp"
#include "shell/webkitgtk/resize_edges.hpp"

using ovra::shell::startup_token_time;
using ovra::shell::webkitgtk::resize_edge_at;

TEST(ResizeEdges, BandsAndCornersOfTheWindow) {
  const int w = 1180, h = 700;
  struct Case {
    int x, y;
    std::optional<GdkWindowEdge> edge;
  } cases[] = {
      {590, 0, GDK_WINDOW_EDGE_NORTH},
      {590, 4, GDK_WINDOW_EDGE_NORTH},
      {590, 5, std::nullopt},
      {590, 350, std::nullopt},
      {590, 699, GDK_WINDOW_EDGE_SOUTH},
      {590, 695, GDK_WINDOW_EDGE_SOUTH},
      {590, 694, std::nullopt},
      {0, 350, GDK_WINDOW_EDGE_WEST},
      {1179, 350, GDK_WINDOW_EDGE_EAST},
      {1175, 350, GDK_WINDOW_EDGE_EAST},
      {1174, 350, std::nullopt},
      // The corners, and the bands' ends that belong to them (16 pixels along each edge).
      {0, 0, GDK_WINDOW_EDGE_NORTH_WEST},
      {15, 2, GDK_WINDOW_EDGE_NORTH_WEST},
      {16, 2, GDK_WINDOW_EDGE_NORTH},
      {2, 15, GDK_WINDOW_EDGE_NORTH_WEST},
      {2, 16, GDK_WINDOW_EDGE_WEST},
      {1179, 0, GDK_WINDOW_EDGE_NORTH_EAST},
      {1164, 3, GDK_WINDOW_EDGE_NORTH_EAST},
      {1163, 3, GDK_WINDOW_EDGE_NORTH},
      {1178, 698, GDK_WINDOW_EDGE_SOUTH_EAST},
      {1177, 684, GDK_WINDOW_EDGE_SOUTH_EAST},
      {1177, 683, GDK_WINDOW_EDGE_EAST},
      {3, 697, GDK_WINDOW_EDGE_SOUTH_WEST},
      {15, 695, GDK_WINDOW_EDGE_SOUTH_WEST},
      {16, 695, GDK_WINDOW_EDGE_SOUTH},
      // Outside the window: no edge.
      {-1, 0, std::nullopt},
      {1180, 350, std::nullopt},
      {590, 700, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(resize_edge_at(c.x, c.y, w, h), c.edge) << c.x << "," << c.y;
}

TEST(StartupToken, TheTimeItCarries) {
  const std::pair<const char*, std::uint32_t> cases[] = {
      {"_TIME81723", 81723},
      {"launcher-42-host-ovra-0_TIME81723", 81723},
      {"id_TIME4294967295", 4294967295u},  // the largest X time
      {"id_TIME4294967296", 0},            // past 32 bits
      {"id_TIME", 0},
      {"id_TIMEx12", 0},
      {"launcher-42", 0},
      {"", 0},
      {"a_TIME12_b", 12},  // the digits right after the first "_TIME"
  };
  for (const auto& [token, time] : cases) EXPECT_EQ(startup_token_time(token), time) << token;
}
