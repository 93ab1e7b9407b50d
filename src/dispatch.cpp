/*
 * Finds a command by name, checks its arguments against its specs and runs it in one of three
 * ways: at once, as a task posted to the main loop, or on a blocking lane. Failures after the
 * lookup travel through the call's responder, which is moved along with the work. Tasks hold a
 * shared pointer to the definition, so it stays alive until they finish.
 */
#include "dispatch.hpp"

#include <memory>
#include <stdexcept>

#include "platform/json_text.hpp"
#include "shell/runtime.hpp"

namespace ovra {

CommandTable::CommandTable(std::vector<std::vector<CommandDef>> sets) {
  for (auto& set : sets) {
    for (auto& def : set) {
      const bool has_function = def.kind == CommandKind::Blocking ? static_cast<bool>(def.blocking)
                                : def.kind == CommandKind::Sync   ? static_cast<bool>(def.sync)
                                                                  : static_cast<bool>(def.window_task);
      if (def.name.empty() || !has_function)
        throw std::logic_error("command " + std::string(def.name) + " has no function of its kind");
      // find() runs here on the half-built table, so a duplicate is caught across sets as well as
      // within one.
      if (find(def.name)) throw std::logic_error("command " + std::string(def.name) + " is defined twice");
      const std::size_t length = def.name.size();
      if (by_length_.size() <= length) by_length_.resize(length + 1);
      // The index is taken before the push_back below, so it is the position the definition is
      // about to get. A 7-letter name such as "fw_call" lands in by_length_[7], which needs at
      // least 8 slots.
      by_length_[length].push_back(defs_.size());
      defs_.push_back(std::make_shared<const CommandDef>(std::move(def)));
    }
  }
}

std::shared_ptr<const CommandDef> CommandTable::find(std::string_view name) const {
  // Also covers the empty table; without it the index below could run past the end.
  if (name.size() >= by_length_.size()) return nullptr;
  for (std::size_t i : by_length_[name.size()])
    if (defs_[i]->name == name) return defs_[i];
  return nullptr;
}

std::string describe_mismatch(const nlohmann::json& v, ArgType expected) {
  std::string got;
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      got = "null";
      break;
    case nlohmann::json::value_t::boolean:
      got = std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
      break;
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      got = "integer `" + v.dump() + "`";
      break;
    case nlohmann::json::value_t::number_float:
      got = "floating point `" + v.dump() + "`";
      break;
    case nlohmann::json::value_t::string:
      // Written as JSON, so the quotes and escapes are part of the text: "invalid type: string
      // "x", expected a boolean".
      got = "string " + to_json_text(v);
      break;
    case nlohmann::json::value_t::array:
      got = "sequence";
      break;
    case nlohmann::json::value_t::object:
      got = "map";
      break;
    default:
      got = "byte array";
      break;
  }
  const char* want = expected == ArgType::String    ? "a string"
                     : expected == ArgType::Boolean ? "a boolean"
                     : expected == ArgType::Number  ? "f64"
                                                    : "any value";
  return "invalid type: " + got + ", expected " + want;
}

std::expected<CommandArgs, std::string> read_args(std::string_view command, const nlohmann::json& args,
                                                  bool bytes_payload, std::span<const ArgSpec> specs) {
  nlohmann::json values = nlohmann::json::object();
  for (const auto& spec : specs) {
    // Sits inside the loop, so a command without argument specs accepts a bytes payload.
    if (bytes_payload)
      return std::unexpected("command " + std::string(command) + " expected a value for key " + spec.key +
                             " but the IPC call used a bytes payload");
    // Arguments that are not an object count as having no members: required keys are reported
    // missing and optional ones skipped.
    auto it = args.is_object() ? args.find(spec.key) : args.end();
    if (it == args.end()) {
      if (spec.optional) continue;
      return std::unexpected("command " + std::string(command) + " missing required key " + spec.key);
    }
    const auto& v = *it;
    bool ok = false;
    switch (spec.type) {
      case ArgType::String:
        ok = v.is_string();
        break;
      case ArgType::Boolean:
        ok = v.is_boolean();
        break;
      case ArgType::Number:
        // Null passes here only for an optional Number; an optional String or Boolean given null
        // is a type mismatch.
        ok = v.is_number() || (spec.optional && v.is_null());
        break;
      case ArgType::Any:
        ok = true;
        break;
    }
    if (!ok)
      return std::unexpected("invalid args `" + std::string(spec.key) + "` for command `" +
                             std::string(command) + "`: " + describe_mismatch(v, spec.type));
    // An optional null is left out of the values, just like an absent key, while a required Any
    // keeps its null.
    if (spec.optional && v.is_null()) continue;
    values[spec.key] = v;
  }
  return CommandArgs(std::move(values));
}

namespace {

std::expected<CommandArgs, std::string> read_call_args(const CommandDef& def, const CommandCall& call) {
  return read_args(def.name, call.args, call.bytes_payload, def.args);
}

// Two paths can answer, the completion callback or the refusal after spawn_blocking, so the
// responder is shared between them. It is taken out of the call first, because the call itself is
// moved into the task's state afterwards.
void run_blocking(std::shared_ptr<const CommandDef> def, CommandCall call) {
  auto respond = std::make_shared<Responder>(std::move(call.respond));
  // With a precheck the arguments are read here; one that answers ends the call before
  // any task starts.
  std::optional<CommandArgs> read_now;
  if (def->precheck) {
    auto args = read_call_args(*def, call);
    if (!args) return (*respond)(std::unexpected(args.error()));
    // The precheck runs on the dispatching thread before a lane is asked for, so its answer does
    // not depend on a free service thread.
    if (auto answer = def->precheck(*args)) return (*respond)(std::move(*answer));
    read_now = std::move(*args);
  }
  auto moved = std::make_shared<CommandCall>(std::move(call));
  // Otherwise the arguments are read inside the task, before the blocking part starts;
  // a reading error answers the call without running the command.
  const bool taken = shell::spawn_blocking(
      [def, moved, read_now]() -> shell::BlockingResult {
        if (read_now) return def->blocking(*read_now);
        auto args = read_call_args(*def, *moved);
        if (!args) return std::unexpected(args.error());
        return def->blocking(*args);
      },
      [def, respond](shell::JoinOutcome outcome) {
        // Two layers of failure meet here: an outcome with a value carries the command's own
        // result or error and passes unchanged, while an outcome without one means the task itself
        // failed and gets the join text.
        if (outcome) return (*respond)(std::move(*outcome));
        if (def->join_answers_false) return (*respond)(nlohmann::json(false));
        (*respond)(std::unexpected(std::string(def->join_prefix) + outcome.error()));
      },
      def->lane);
  if (taken) return;
  // Every service-call thread is waiting for the service: this call fails at once (after
  // its arguments, whose faults are still reported first).
  auto args = read_call_args(*def, *moved);
  if (!args)
    (*respond)(std::unexpected(args.error()));
  else if (def->join_answers_false)
    (*respond)(nlohmann::json(false));
  else
    (*respond)(std::unexpected(shell::service_busy_text()));
}

}  // namespace

// True means the name was known, not that the command succeeded; argument and command errors still
// reach the caller through respond.
bool dispatch_command(const CommandTable& table, CommandCall call) {
  std::shared_ptr<const CommandDef> def = table.find(call.name);
  if (!def) return false;
  switch (def->kind) {
    case CommandKind::Sync:
      // Answers before dispatch returns and ignores the call's arguments, so a Sync function must
      // be quick.
      call.respond(def->sync());
      return true;
    case CommandKind::WindowTask:
      // A task of its own: it starts after this dispatch returns, on the main loop.
      shell::post_to_main([def, call = std::move(call)]() mutable {
        auto args = read_call_args(*def, call);
        if (!args) return call.respond(std::unexpected(args.error()));
        def->window_task(*args, call.window_label, std::move(call.respond));
      });
      return true;
    case CommandKind::Blocking:
      run_blocking(std::move(def), std::move(call));
      return true;
  }
  return false;
}

}  // namespace ovra
