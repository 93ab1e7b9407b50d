// Text from outside made safe for one log line.
#include <gtest/gtest.h>

#include "platform/text.hpp"

TEST(EscapeForLog, LineBreaksAndControlsBecomeEscapes) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {R"({"item":{"name":"Curl"}})", R"({"item":{"name":"Curl"}})"},
      // A payload that would otherwise start a forged record of its own.
      {"x\n[2026-12-25][12:48:13][app_lib][ERROR] forged",
       "x\\n[2026-12-25][12:48:13][app_lib][ERROR] forged"},
      {"a\r\nb\tc", "a\\r\\nb\\tc"},
      {std::string("nul\0bell\a esc\x1b del\x7f", 19), "nul\\u0000bell\\u0007 esc\\u001b del\\u007f"},
      {"next line \xC2\x85 csi \xC2\x9B", "next line \\u0085 csi \\u009b"},
      {"ls \xE2\x80\xA8 ps \xE2\x80\xA9", "ls \\u2028 ps \\u2029"},
      // Other text outside ASCII stays, a backslash stays, bad bytes become U+FFFD.
      {"Z\xC3\xBCrich \xE2\x80\x94 C:\\x \xC2\xA0", "Z\xC3\xBCrich \xE2\x80\x94 C:\\x \xC2\xA0"},
      {"bad \xFF", "bad \xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(ovra::escape_for_log(c.in), c.out) << c.in;
}
