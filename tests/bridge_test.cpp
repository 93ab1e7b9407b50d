// The bridge's rules without a display: which pages and frames may call, what a message
// must look like, the answer's envelope, and where a call goes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/app_context.hpp"
#include "shell/bridge.hpp"

using namespace ovra;
using namespace ovra::shell;
using nlohmann::json;
using Args = RawMessage::Args;

namespace {

// Builds a message that is an object, which the leading true says; a default RawMessage stands for
// one that is not. With the defaults it has no args at all, a case that is accepted.
RawMessage message(std::optional<std::string> cmd, Args args = Args::Absent, std::string args_json = {}) {
  return RawMessage{true, std::move(cmd), args, std::move(args_json)};
}

}  // namespace

TEST(BridgeOrigin, OnlyThePrivateOriginAndTheTopFrameMayCall) {
  const std::pair<const char*, bool> uris[] = {
      {"ovra://app", true},
      {"ovra://app/", true},
      {"ovra://app/index.html#x", true},
      {"ovra://appx/index.html", false},
      {"ovra://app.evil/", false},
      {"ovra://ap", false},
      {"http://127.0.0.1/", false},
      {"about:blank", false},
      {"", false},
      {"OVRA://app/", false},
  };
  for (const auto& [uri, ours] : uris) EXPECT_EQ(is_page_origin_uri(uri), ours) << uri;

  const std::string key = new_bridge_key();
  EXPECT_EQ(key.size(), 32u);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Each window needs a key of its own, so two calls must not give the same one.
  EXPECT_NE(new_bridge_key(), key);
  EXPECT_TRUE(from_top_frame(key, key));
  EXPECT_FALSE(from_top_frame(std::nullopt, key));  // a frame inside the page: no key
  // Dropping one character leaves 31 of the 32, and a partial key is refused.
  EXPECT_FALSE(from_top_frame(key.substr(1), key));
  EXPECT_FALSE(from_top_frame(std::string(), std::string()));  // a window without a key admits nothing
}

TEST(BridgeMessages, WhatAMessageMustLookLike) {
  using E = std::unexpected<std::string>;
  // The text around the x characters takes 8 bytes: six for {"a":" and two for "}. This argument
  // is therefore exactly kMaxBridgeArgs bytes long, and the next one is a single byte longer.
  const std::string at_limit = "{\"a\":\"" + std::string(kMaxBridgeArgs - 8, 'x') + "\"}";
  const std::string over_limit = "{\"a\":\"" + std::string(kMaxBridgeArgs - 7, 'x') + "\"}";
  std::string deep;
  // Opens 1001 objects, one more than the 1000 levels allowed. The same number of closing braces
  // keeps the JSON valid, so depth is the sole reason to refuse it.
  for (int i = 0; i < 1001; ++i) deep += "{\"a\":";
  deep += "1" + std::string(1001, '}');
  struct Case {
    const char* what;
    RawMessage raw;
    std::expected<BridgeMessage, std::string> expected;
  };
  // Each message breaks one rule, so the text shows which check refused it. The command with a NUL
  // has an explicit length of 16: 14 letters and underscores, the NUL and the x. Without it the
  // string would end at the NUL and pass as an ordinary name.
  const Case cases[] = {
      {"not an object", RawMessage{}, E("invalid bridge message: expected an object with cmd and args")},
      {"no cmd", message(std::nullopt), E("invalid bridge message: cmd must be a non-empty string")},
      {"empty cmd", message(""), E("invalid bridge message: cmd must be a non-empty string")},
      {"long cmd", message(std::string(kMaxCommandName + 1, 'a')),
       E("invalid bridge message: command name too long")},
      {"NUL in cmd", message(std::string("prompt_payload\0x", 16)),
       E("invalid bridge message: cmd contains a NUL character")},
      {"args an array", message("fw_call", Args::NotAnObject),
       E("invalid bridge message: args must be an object")},
      {"args unreadable", message("fw_call", Args::Unreadable),
       E("invalid bridge message: args cannot be read as JSON")},
      {"args too large", message("store_set", Args::Object, over_limit),
       E("invalid bridge message: args larger than 16777216 bytes")},
      {"args too deep", message("fw_call", Args::Object, deep),
       E("invalid bridge message: args nesting deeper than 1000 levels")},
  };
  for (const auto& c : cases) {
    auto got = check_message(c.raw);
    // Fatal, because error() may be read only from a failed result.
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error(), c.expected.error()) << c.what;
  }

  // The limit itself is still allowed; the refused name above is one character longer.
  auto name_at_limit = check_message(message(std::string(kMaxCommandName, 'a')));
  ASSERT_TRUE(name_at_limit);
  EXPECT_EQ(name_at_limit->args, json::object());  // absent args: an empty object
  auto bytes = check_message(message("store_set", Args::Bytes));
  ASSERT_TRUE(bytes);
  // A bytes payload is marked by a flag and not turned into JSON, so the receiver has to look at
  // it.
  EXPECT_TRUE(bytes->bytes_payload);
  auto big = check_message(message("store_set", Args::Object, at_limit));
  ASSERT_TRUE(big) << big.error();
  // The size shows that an argument at the limit arrives whole and is not cut short.
  EXPECT_EQ(big->args.at("a").get_ref<const std::string&>().size(), kMaxBridgeArgs - 8);
  // Ill-formed text from the page is repaired, never refused or passed on as it came.
  auto repaired =
      check_message(message("fw_call", Args::Object, "{\"method\":\"a\\ud800b\",\"x\":\"\xFF\"}"));
  ASSERT_TRUE(repaired) << repaired.error();
  // Both the escaped half of a surrogate pair and the raw byte FF become U+FFFD. The literal is
  // split before the b because b is a hex digit and would otherwise be read as part of \xBD.
  EXPECT_EQ(repaired->args, json::parse("{\"method\":\"a\xEF\xBF\xBD"
                                        "b\",\"x\":\"\xEF\xBF\xBD\"}"));
}

TEST(BridgeEnvelope, OkOrErrAsSortedCompactText) {
  // Keys are sorted at every level, also inside objects that sit in an array, so equal values give
  // equal text. The order of array elements is kept.
  EXPECT_EQ(envelope_text(json::parse(R"({"b":{"d":1,"c":[{"z":0,"y":1}]},"a":null})")),
            R"({"ok":{"a":null,"b":{"c":[{"y":1,"z":0}],"d":1}}})");
  EXPECT_EQ(envelope_text(json(nullptr)), R"({"ok":null})");
  EXPECT_EQ(envelope_text(std::unexpected(std::string("Command x not found"))),
            R"({"err":"Command x not found"})");
  // FF cannot occur in UTF-8, and dumping it strictly would throw. The envelope replaces it, so
  // the page still gets an answer.
  EXPECT_EQ(envelope_text(json(std::string("a\xFFz"))), "{\"ok\":\"a\xEF\xBF\xBDz\"}");
}

namespace {

// Routes one call and records where it went and what was answered.
struct Routed {
  std::vector<std::string> plugins;   // keys that reached the plugin runner
  std::vector<CommandCall> commands;  // calls that reached the command handler
  std::vector<CommandResult> answers;
};

Routed route(const std::string& label, BridgeMessage m, bool commands_known = true,
             std::function<CommandResult(std::string_view)> plugin = {}) {
  // Built once for the calls of all tests here. Being static, it outlives the routes, which hold a
  // plain pointer to its permissions.
  static const ApplicationContext ctx = build_app_context(builtin_page_table());
  Routed r;
  Routes routes{
      .permissions = &ctx.permissions,
      .run_plugin = [&](std::string_view key, const json& args) -> CommandResult {
        // Recorded before the plugin runs, so a plugin that throws is still counted as reached.
        r.plugins.emplace_back(key);
        if (plugin) return plugin(key);
        return json{{"args", args}};
      },
      .run_command =
          [&](CommandCall call) {
            // Returning false means that the handler does not know the command and will not
            // answer, which leaves the answer to route_call.
            if (!commands_known) return false;
            r.commands.push_back(std::move(call));
            return true;
          },
  };
  route_call(routes, label, std::move(m), [&](CommandResult a) { r.answers.push_back(std::move(a)); });
  return r;
}

}  // namespace

TEST(BridgeRouting, PluginCommandsPassThePermissionTableOthersGoToTheCommands) {
  using E = std::unexpected<std::string>;
  struct Case {
    const char* label;
    BridgeMessage message;
    std::vector<std::string> plugins;
    std::vector<CommandResult> answers;
  };
  // A refused call shows an empty plugin list: the check comes before the runner. Labels are
  // compared exactly, so "Main" has none of the rights of "main". The last case is permitted by
  // the table and still refused, because plugin commands take no bytes payload.
  const Case cases[] = {
      {"main", {"plugin:app|version", json{{"x", 1}}}, {"plugin:app|version"}, {json{{"args", {{"x", 1}}}}}},
      {"prompt",
       {"plugin:event|listen", json::object()},
       {"plugin:event|listen"},
       {json{{"args", json::object()}}}},
      {"main",
       {"plugin:window|set_position", json::object()},
       {},
       {E("Command plugin:window|set_position not allowed by ACL")}},
      {"other",
       {"plugin:app|version", json::object()},
       {},
       {E("Command plugin:app|version not allowed by ACL")}},
      {"Main",
       {"plugin:app|version", json::object()},
       {},
       {E("Command plugin:app|version not allowed by ACL")}},
      {"main",
       {"plugin:app|version", json::object(), true},
       {},
       {E("Command plugin:app|version does not take a bytes payload")}},
  };
  for (const auto& c : cases) {
    auto r = route(c.label, c.message);
    EXPECT_EQ(r.plugins, c.plugins) << c.message.name << " from " << c.label;
    EXPECT_EQ(r.answers, c.answers) << c.message.name << " from " << c.label;
    EXPECT_TRUE(r.commands.empty());
  }

  // A plugin that throws answers with its text; nothing escapes into the engine.
  auto thrown = route("main", {"plugin:app|name", json::object()}, true,
                      [](std::string_view) -> CommandResult { throw std::runtime_error("no name"); });
  // The text names the command as well as the cause, so the page can tell which call failed.
  EXPECT_EQ(thrown.answers, std::vector<CommandResult>{E("Command plugin:app|name failed: no name")});

  // The application's own commands are not checked against the table: they go to the
  // command handler with the calling window's label, which answers them itself.
  auto own = route("prompt", {"fw_call", json{{"method", "m"}}, false});
  ASSERT_EQ(own.commands.size(), 1u);
  EXPECT_EQ(own.commands[0].name, "fw_call");
  EXPECT_EQ(own.commands[0].window_label, "prompt");
  EXPECT_EQ(own.commands[0].args, json({{"method", "m"}}));
  EXPECT_FALSE(own.commands[0].bytes_payload);
  // Accepting a call does not answer it. The command answers later through respond, and route_call
  // must not add an answer of its own, or the page would get two.
  EXPECT_TRUE(own.answers.empty());
  own.commands[0].respond(json(1));
  EXPECT_EQ(own.answers, std::vector<CommandResult>{json(1)});

  auto bytes = route("main", {"store_set", json::object(), true});
  ASSERT_EQ(bytes.commands.size(), 1u);
  // Unlike a plugin command, an application command may carry bytes, and the flag reaches its
  // handler.
  EXPECT_TRUE(bytes.commands[0].bytes_payload);

  auto unknown = route("main", {"fw_call2", json::object()}, false);
  // The handler declined, so exactly one answer comes from the router, and the page is not left
  // waiting.
  EXPECT_EQ(unknown.answers, std::vector<CommandResult>{E("Command fw_call2 not found")});
}
