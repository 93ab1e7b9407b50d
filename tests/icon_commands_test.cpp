// The JSON answers of the file and desktop commands.
#include <gtest/gtest.h>

#include "icon/commands.hpp"
#include "support/temp_dir.hpp"

using nlohmann::json;

TEST(IconCommands, AnswersAsTheDispatcherSendsThem) {
  ovra::test::TempDir dir;
  ovra::test::ScopedEnv env("LOCALAPPDATA", dir.path().c_str());
  EXPECT_EQ(ovra::icon::store_get("k").value(), json(nullptr));
  EXPECT_EQ(ovra::icon::store_set("k", "{\"a\":1}").value(), json(nullptr));
  EXPECT_EQ(ovra::icon::store_get("k").value(), json("{\"a\":1}"));  // the text, not parsed
  EXPECT_EQ(ovra::icon::store_set("a b", "v").error(), "bad store key: a b");

  ovra::test::write_file(dir / "f", "abc");
  EXPECT_EQ(ovra::icon::file_sha256((dir / "f").string()).value(),
            json("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
  EXPECT_EQ(ovra::icon::app_icon_immediate("Session:4"), json(nullptr));
  EXPECT_FALSE(ovra::icon::app_icon_immediate((dir / "f").string()).has_value());
  EXPECT_EQ(ovra::icon::app_icon((dir / "gone").string()).value(), json(nullptr));
  EXPECT_EQ(ovra::icon::reveal_in_explorer("ovra:kernel-udp:1.2.3.4").error(),
            "This is network telemetry, not an executable");
}
