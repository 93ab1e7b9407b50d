#pragma once
// The service relay and session commands: fw_call, fw_available, fw_snapshot,
// fw_session_id and fw_is_remote_session, their definitions for the dispatcher and the
// work behind them. The service calls (fw_call, fw_available, fw_snapshot) run in the
// blocking part of the command's task on the service lane (their join failure text is
// "worker thread failed: " + the runtime's text; fw_available answers false instead); the
// session facts answer on the main thread.
#include <expected>
#include <string>

#include <vector>

#include <nlohmann/json.hpp>

#include "commands.hpp"

namespace ovra::fw {

// The relay and session commands' definitions.
std::vector<CommandDef> command_defs();

// fw_call {method, params}: the method's result unchanged, or fw_request's error text
// unchanged. Blocking.
std::expected<nlohmann::json, std::string> fw_call(const std::string& method, nlohmann::json params);
// fw_call with the result as compact JSON text with sorted keys (fw_request_text): the
// relay's road to the pages, without a tree of the answer.
std::expected<std::string, std::string> fw_call_text(const std::string& method, nlohmann::json params);

// fw_available: true when the service answers "ping" (with {}) with any value, false on
// every failure. Blocking. Never fails.
bool fw_available();

// fw_snapshot: {"apps": get_firewall_apps, "mode": get_firewall_mode or {},
// "prompts": get_prompts or {"prompts": []}}, the three read one after the other on
// their own connections. Fails only with the error of get_firewall_apps, in which case
// the other two are not asked. Blocking.
std::expected<nlohmann::json, std::string> query_firewall_overview();

// fw_session_id: the session id as a JSON number, or a system error text. Synchronous
// (main thread); reads one small file from /proc.
std::expected<nlohmann::json, std::string> fw_session_id();

// fw_is_remote_session: JSON true or false. Synchronous (main thread). Never fails.
nlohmann::json fw_is_remote_session();

}  // namespace ovra::fw
