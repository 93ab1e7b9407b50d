#include "shell/bridge.hpp"

#include <cstdint>
#include <random>

#include "config/page_table.hpp"
#include "platform/json_text.hpp"

namespace ovra::shell {

bool is_page_origin_uri(std::string_view u) {
  return u.starts_with(kPageOrigin) && (u.size() == kPageOrigin.size() || u[kPageOrigin.size()] == '/');
}

std::string new_bridge_key() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device rd;
  std::string out;
  for (int i = 0; i < 4; ++i) {
    const std::uint32_t v = rd();
    for (int shift = 28; shift >= 0; shift -= 4) out += kHex[(v >> shift) & 0xF];
  }
  return out;
}

bool from_top_frame(const std::optional<std::string>& message_key, std::string_view window_key) {
  return message_key && !window_key.empty() && *message_key == window_key;
}

std::expected<BridgeMessage, std::string> check_message(const RawMessage& raw) {
  using Args = RawMessage::Args;
  if (!raw.is_object)
    return std::unexpected(std::string("invalid bridge message: expected an object with cmd and args"));
  if (!raw.cmd || raw.cmd->empty())
    return std::unexpected(std::string("invalid bridge message: cmd must be a non-empty string"));
  if (raw.cmd->size() > kMaxCommandName)
    return std::unexpected(std::string("invalid bridge message: command name too long"));
  // A name is never cut at a NUL: "prompt_payload\0x" is not prompt_payload.
  if (raw.cmd->find('\0') != std::string::npos)
    return std::unexpected(std::string("invalid bridge message: cmd contains a NUL character"));
  BridgeMessage message;
  message.name = *raw.cmd;
  switch (raw.args) {
    case Args::Absent:
      break;
    case Args::Bytes:
      message.bytes_payload = true;
      break;
    case Args::NotAnObject:
      return std::unexpected(std::string("invalid bridge message: args must be an object"));
    case Args::Unreadable:
      return std::unexpected(std::string("invalid bridge message: args cannot be read as JSON"));
    case Args::Object: {
      if (raw.args_json.size() > kMaxBridgeArgs)
        return std::unexpected("invalid bridge message: args larger than " + std::to_string(kMaxBridgeArgs) +
                               " bytes");
      // Nesting is refused before the parser (and anything after it) recurses over it.
      auto read = read_json_value(raw.args_json);
      if (!read) return std::unexpected("invalid bridge message: args " + read.error());
      message.args = std::move(*read);
      break;
    }
  }
  return message;
}

std::string envelope_text(const CommandResult& result) {
  // {"ok": value} or {"err": text} as text, not a script object: a value built as a script
  // object would not keep the members in their sorted order. The value's text is spliced
  // in as it is (a relayed service result arrives already written).
  return result ? "{\"ok\":" + to_json_text(*result) + "}"
                : "{\"err\":" + to_json_text(nlohmann::json(result.error())) + "}";
}

void route_call(const Routes& routes, const std::string& label, BridgeMessage message, Responder respond) {
  const std::string& name = message.name;
  if (name.starts_with("plugin:")) {
    if (!routes.permissions || !routes.permissions->allows(name, label, true))
      return respond(std::unexpected("Command " + name + " not allowed by ACL"));
    if (message.bytes_payload)
      return respond(std::unexpected("Command " + name + " does not take a bytes payload"));
    // Acts on the calling window; the answer goes back at once.
    CommandResult result;
    try {
      result = routes.run_plugin ? routes.run_plugin(name, message.args)
                                 : CommandResult(std::unexpected("Command " + name + " not found"));
    } catch (const std::exception& e) {
      result = std::unexpected("Command " + name + " failed: " + e.what());
    }
    return respond(std::move(result));
  }
  CommandCall call{name, std::move(message.args), message.bytes_payload, label, respond};
  if (!routes.run_command || !routes.run_command(std::move(call)))
    respond(std::unexpected("Command " + name + " not found"));
}

}  // namespace ovra::shell
