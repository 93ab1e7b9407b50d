/*
 * Relays calls to the firewall service and reports facts about the session, then describes both as
 * command definitions for the dispatcher. Service work goes through fw_request or fw_request_text
 * and is placed on the service lane; the session facts are read directly and run as synchronous
 * commands.
 */
#include "fw/fw_commands.hpp"

#include "fw/fw_request.hpp"
#include "platform/json_text.hpp"
#include "platform/session.hpp"

namespace ovra::fw {

using nlohmann::json;

std::expected<json, std::string> fw_call(const std::string& method, json params) {
  return fw_request(method, std::move(params));
}

std::expected<std::string, std::string> fw_call_text(const std::string& method, json params) {
  return fw_request_text(method, std::move(params));
}

// An answer with a non-null "error" counts as unavailable, while a null result still counts as
// available.
bool fw_available() { return fw_request("ping", json::object()).has_value(); }

std::expected<json, std::string> query_firewall_overview() {
  auto apps = fw_request("get_firewall_apps", json::object());
  if (!apps) return std::unexpected(apps.error());
  auto prompts = fw_request("get_prompts", json::object());
  auto mode = fw_request("get_firewall_mode", json::object());
  json snapshot = json::object();
  snapshot["apps"] = std::move(*apps);
  // Failures of mode and prompts are replaced by empty values and their texts dropped, so the
  // snapshot has the same three keys whenever apps succeeded.
  snapshot["mode"] = mode ? std::move(*mode) : json::object();
  snapshot["prompts"] = prompts ? std::move(*prompts) : json{{"prompts", json::array()}};
  return snapshot;
}

std::expected<json, std::string> fw_session_id() {
  auto id = platform::session_id();
  if (!id) return std::unexpected(id.error());
  return json(*id);
}

json fw_is_remote_session() { return json(platform::is_remote_session()); }

// Each entry must fill the function of its kind, or CommandTable throws. fw_available needs no
// join prefix, because join_answers_false is tested before the prefix is used.
std::vector<CommandDef> command_defs() {
  constexpr std::string_view kJoin = "worker thread failed: ";
  return {
      {.name = "fw_call",
       .args = {{"method", ArgType::String}, {"params", ArgType::Any}},
       .join_prefix = kJoin,
       .lane = Lane::Service,
       .blocking = [](const CommandArgs& a) -> CommandResult {
         auto text = fw_call_text(a.str("method"), a.value("params"));
         if (!text) return std::unexpected(text.error());
         return json_text_value(*text);
       }},
      {.name = "fw_available",
       .join_answers_false = true,
       .lane = Lane::Service,
       .blocking = [](const CommandArgs&) -> CommandResult { return json(fw_available()); }},
      {.name = "fw_snapshot",
       .join_prefix = kJoin,
       .lane = Lane::Service,
       .blocking = [](const CommandArgs&) { return query_firewall_overview(); }},
      {.name = "fw_session_id", .kind = CommandKind::Sync, .sync = [] { return fw_session_id(); }},
      {.name = "fw_is_remote_session",
       .kind = CommandKind::Sync,
       .sync = []() -> CommandResult { return fw_is_remote_session(); }},
  };
}

}  // namespace ovra::fw
