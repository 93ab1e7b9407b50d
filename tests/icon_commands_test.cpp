// The JSON answers of the file and desktop commands, as the dispatcher sends them.
#include <gtest/gtest.h>

#include "icon/icon_commands.hpp"
#include "support/call.hpp"
#include "support/temp_dir.hpp"

using nlohmann::json;
using E = std::unexpected<std::string>;

TEST(IconCommands, AnswersAsTheDispatcherSendsThem) {
  ovra::test::TempDir dir;
  ovra::test::ScopedEnv env("LOCALAPPDATA", dir.path().c_str());
  // The file_sha256 case expects the digest of exactly these three bytes, so even a trailing
  // newline here would fail it.
  ovra::test::write_file(dir / "f", "abc");
  const ovra::CommandTable table({ovra::icon::command_defs()});
  struct Case {
    const char* name;
    json args;
    // Either a JSON value or an error text: json(nullptr) is a successful null answer, not a
    // failure.
    ovra::CommandResult expected;
  };
  // The cases run in order against one folder: the first store_get must find nothing, and the
  // later one reads what store_set wrote between them.
  const Case cases[] = {
      {"store_get", {{"key", "k"}}, json(nullptr)},
      {"store_set", {{"key", "k"}, {"value", "{\"a\":1}"}}, json(nullptr)},
      {"store_get", {{"key", "k"}}, json("{\"a\":1}")},  // the text, not parsed
      {"store_set", {{"key", "a b"}, {"value", "v"}}, E("bad store key: a b")},
      {"file_sha256",
       {{"path", (dir / "f").string()}},
       json("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad")},
      {"app_icon", {{"path", "Session:4"}}, json(nullptr)},
      {"app_icon", {{"path", (dir / "gone").string()}}, json(nullptr)},
      {"reveal_in_explorer",
       {{"path", "ovra:kernel-udp:1.2.3.4"}},
       E("This is network telemetry, not an executable")},
  };
  for (const auto& c : cases) {
    auto a = ovra::test::call(table, c.name, c.args);
    // A refused command passes this check too, since its error text is itself a result; the
    // assertion guards the dereference below.
    ASSERT_TRUE(a.result) << c.name;
    EXPECT_EQ(*a.result, c.expected) << c.name << " " << c.args.dump();
  }
}
