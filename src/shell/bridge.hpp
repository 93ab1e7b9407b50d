// The rules of the page-to-host bridge, apart from the engine that carries its messages:
// which pages and frames may call, what a message must look like and how large it may
// be, the envelope the answer travels in, and where a call goes (plugin commands past
// the permission table, the application's own commands to the dispatcher).
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands.hpp"
#include "config/permissions.hpp"

namespace ovra::shell {

// The name of the bridge's script message handler (window.webkit.messageHandlers.ovra).
inline constexpr const char* kBridgeName = "ovra";
// Largest accepted argument object of one bridge call, as JSON text.
inline constexpr std::size_t kMaxBridgeArgs = 16 * 1024 * 1024;
// Longest accepted command name, in bytes.
inline constexpr std::size_t kMaxCommandName = 256;

// The refusals of a call whose page or frame may not use the bridge.
inline constexpr const char* kNotOurPage = "bridge calls are accepted only from the application's own pages";
inline constexpr const char* kNotTopFrame =
    "bridge calls are accepted only from the top frame of the application's own pages";

// True when `uri` lies under the private page origin ("ovra://app" itself, or followed by "/").
bool is_page_origin_uri(std::string_view uri);

// A new key for a window's top frame: 128 random bits as 32 hex digits. The top frame's
// own postMessage adds it to each message; a frame inside the page cannot read it.
std::string new_bridge_key();

// True when a message's key is the window's (never for an empty window key).
bool from_top_frame(const std::optional<std::string>& message_key, std::string_view window_key);

// One message {cmd, args} as the engine read it, before the rules.
struct RawMessage {
  bool is_object = false;          // a plain object (not an array)
  std::optional<std::string> cmd;  // the "cmd" property, every byte of it, when a string
  enum class Args { Absent, Bytes, Object, NotAnObject, Unreadable } args = Args::Absent;
  std::string args_json;  // Args::Object: the object as JSON text
};

// One message that passed the rules.
struct BridgeMessage {
  std::string name;
  nlohmann::json args = nlohmann::json::object();
  bool bytes_payload = false;
};

// The rules: an object, a non-empty command name of at most kMaxCommandName bytes
// without a NUL (a name is never cut at one), and arguments that are absent (an empty
// object), a bytes payload, or an object whose JSON text is at most kMaxBridgeArgs bytes
// and reads as one JSON value (repaired; nested at most as deep as the reader allows).
// The error is the refusal's text.
std::expected<BridgeMessage, std::string> check_message(const RawMessage& raw);

// The answer as the page receives it: JSON text of {"ok": value} or {"err": text}
// (compact, keys sorted at every depth), which the page parses.
std::string envelope_text(const CommandResult& result);

// Where a call goes.
struct Routes {
  const PagePermissionTable* permissions = nullptr;
  // A plugin command that passed the permission table.
  std::function<CommandResult(std::string_view key, const nlohmann::json& args)> run_plugin;
  // One of the application's own commands; false when the name is not one.
  std::function<bool(CommandCall)> run_command;
};

// Routes one checked call of the window `label`: "plugin:" names past the permission
// table ("Command X not allowed by ACL"; no bytes payload; a plugin that throws answers
// "Command X failed: ..."), answered at once; other names to the application's commands
// ("Command X not found" when none takes it).
void route_call(const Routes& routes, const std::string& label, BridgeMessage message, Responder respond);

}  // namespace ovra::shell
