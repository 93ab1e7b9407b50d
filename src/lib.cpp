/*
 * Finds commands by name and runs the functions registered for them. A name becomes an index
 * shared by the static command table, which fixes kind, arguments, lane and failure answers, and
 * by the slot arrays, which hold the functions. dispatch_command then follows the kind: sync
 * commands answer before it returns, window tasks are posted to the main loop, and blocking
 * commands go to a pool with a completion that answers. One mutex guards the slots and is held to
 * copy functions in or out, not while a command runs.
 */
#include "lib.hpp"

#include <array>
#include <cstring>
#include <mutex>

#include "shell/runtime.hpp"

namespace ovra {
namespace {

enum class Kind { Blocking, Sync, WindowTask };

// The fixed part of a command; its function is registered separately and may be absent.
struct CommandInfo {
  std::string_view name;
  Kind kind;
  std::vector<ArgSpec> args;
  // Prefix of the answer when the blocking part does not finish normally.
  std::string_view join_prefix;
  // Turns a task that failed or was not accepted into the answer false instead of an error;
  // fw_available is the one command that sets it.
  bool join_answers_false = false;
  // Where the blocking part runs: service calls on their own bounded pool, store writes
  // on the local pool and waited for before the process ends.
  shell::Lane lane = shell::Lane::Local;
};

// The position of an entry is its command's index, and find_command has the same numbers written
// out: "store_get" is entry 2 here and returns 2 there. Adding or moving an entry means changing
// both, and the array sizes here and in Slots.
const std::array<CommandInfo, 17>& command_table() {
  static const std::array<CommandInfo, 17> table = {{
      {"fw_call", Kind::Blocking, {{"method", ArgType::String}, {"params", ArgType::Any}}, "worker thread failed: ",
       false, shell::Lane::Service},
      {"app_icon", Kind::Blocking, {{"path", ArgType::String}}, "icon task failed: "},
      {"store_get", Kind::Blocking, {{"key", ArgType::String}}, "store read failed: "},
      {"store_set", Kind::Blocking, {{"key", ArgType::String}, {"value", ArgType::String}}, "store write failed: ",
       false, shell::Lane::LocalFinishOnExit},
      {"file_sha256", Kind::Blocking, {{"path", ArgType::String}}, "hash failed: "},
      {"fw_snapshot", Kind::Blocking, {}, "worker thread failed: ", false, shell::Lane::Service},
      {"open_prompt", Kind::WindowTask, {{"payload", ArgType::String}}, ""},
      {"park_prompt", Kind::WindowTask, {{"width", ArgType::Number, true}, {"height", ArgType::Number, true}}, ""},
      {"fw_available", Kind::Blocking, {}, "", true, shell::Lane::Service},
      {"close_prompt", Kind::WindowTask, {}, ""},
      {"set_autostart", Kind::Blocking, {{"on", ArgType::Boolean}}, ""},
      {"fw_session_id", Kind::Sync, {}, ""},
      {"prompt_payload", Kind::Sync, {}, ""},
      {"autostart_enabled", Kind::Blocking, {}, ""},
      {"reveal_in_explorer", Kind::Blocking, {{"path", ArgType::String}}, "reveal task failed: "},
      {"fw_is_remote_session", Kind::Sync, {}, ""},
      {"open_windows_firewall", Kind::Blocking, {}, "open task failed: "},
  }};
  return table;
}

// Indexed like the command table. set_slot refuses a command of another kind, so an entry is
// filled only in the arrays of its own kind.
struct Slots {
  std::mutex mu;
  std::array<BlockingCommand, 17> blocking;
  std::array<BlockingPrecheck, 17> precheck;
  std::array<SyncCommand, 17> sync;
  std::array<WindowTask, 17> window;
};

Slots& slots() {
  static Slots* s = new Slots();  // read by pool threads until the process ends
  return *s;
}

// Compares name.size() bytes, so the literal must be at least that long. The switch on the length
// in find_command guarantees that and also makes a match on a mere prefix impossible.
bool eq(std::string_view name, const char* literal) {
  return std::memcmp(name.data(), literal, name.size()) == 0;
}

}  // namespace

// Returns the command's index in the table, or -1 for an unknown name; case matters.
int find_command(std::string_view n) {
  // Length first, then content, byte by byte.
  switch (n.size()) {
    case 7: return eq(n, "fw_call") ? 0 : -1;
    case 8: return eq(n, "app_icon") ? 1 : -1;
    case 9: return eq(n, "store_get") ? 2 : eq(n, "store_set") ? 3 : -1;
    case 11:
      return eq(n, "file_sha256") ? 4 : eq(n, "fw_snapshot") ? 5 : eq(n, "open_prompt") ? 6
           : eq(n, "park_prompt") ? 7 : -1;
    case 12: return eq(n, "fw_available") ? 8 : eq(n, "close_prompt") ? 9 : -1;
    case 13: return eq(n, "set_autostart") ? 10 : eq(n, "fw_session_id") ? 11 : -1;
    case 14: return eq(n, "prompt_payload") ? 12 : -1;
    case 17: return eq(n, "autostart_enabled") ? 13 : -1;
    case 18: return eq(n, "reveal_in_explorer") ? 14 : -1;
    case 20: return eq(n, "fw_is_remote_session") ? 15 : -1;
    case 21: return eq(n, "open_windows_firewall") ? 16 : -1;
    default: return -1;
  }
}

// Returns false, changing nothing, for an unknown name or one of another kind. assign runs with
// the mutex held, so it must not call back into these setters: the mutex is not recursive.
static bool set_slot(std::string_view name, Kind kind, auto assign) {
  int i = find_command(name);
  if (i < 0 || command_table()[static_cast<size_t>(i)].kind != kind) return false;
  std::lock_guard lock(slots().mu);
  assign(static_cast<size_t>(i));
  return true;
}

bool set_blocking_command(std::string_view name, BlockingCommand fn, BlockingPrecheck precheck) {
  // Both functions change under one lock, and dispatch copies both under it, so a call does not
  // pair a new command with an old precheck.
  return set_slot(name, Kind::Blocking, [&](size_t i) {
    slots().blocking[i] = std::move(fn);
    slots().precheck[i] = std::move(precheck);
  });
}
bool set_sync_command(std::string_view name, SyncCommand fn) {
  return set_slot(name, Kind::Sync, [&](size_t i) { slots().sync[i] = std::move(fn); });
}
bool set_window_task(std::string_view name, WindowTask fn) {
  return set_slot(name, Kind::WindowTask, [&](size_t i) { slots().window[i] = std::move(fn); });
}
void clear_commands() {
  // Calls already dispatched keep their own copies of the functions and are not affected.
  std::lock_guard lock(slots().mu);
  slots().blocking = {};
  slots().precheck = {};
  slots().sync = {};
  slots().window = {};
}

// Words the mismatch for the caller: the integer 5 where text is wanted gives "invalid type:
// integer `5`, expected a string".
std::string describe_mismatch(const nlohmann::json& v, ArgType expected) {
  std::string got;
  switch (v.type()) {
    case nlohmann::json::value_t::null: got = "null"; break;
    case nlohmann::json::value_t::boolean: got = std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`"; break;
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: got = "integer `" + v.dump() + "`"; break;
    case nlohmann::json::value_t::number_float: got = "floating point `" + v.dump() + "`"; break;
    case nlohmann::json::value_t::string: got = "string " + to_json_text(v); break;
    case nlohmann::json::value_t::array: got = "sequence"; break;
    case nlohmann::json::value_t::object: got = "map"; break;
    default: got = "byte array"; break;
  }
  const char* want = expected == ArgType::String ? "a string"
                     : expected == ArgType::Boolean ? "a boolean"
                     : expected == ArgType::Number ? "f64" : "any value";
  return "invalid type: " + got + ", expected " + want;
}

// Checks the arguments in the order of specs and reports the first fault. The result holds only
// keys named in specs, so extra keys are dropped. A command without arguments accepts a bytes
// payload, since the check sits inside the loop.
std::expected<CommandArgs, std::string> read_args(std::string_view command,
                                                  const nlohmann::json& args, bool bytes_payload,
                                                  std::span<const ArgSpec> specs) {
  nlohmann::json values = nlohmann::json::object();
  for (const auto& spec : specs) {
    if (bytes_payload)
      return std::unexpected("command " + std::string(command) + " expected a value for key " +
                             spec.key + " but the IPC call used a bytes payload");
    // Arguments that are not a JSON object count as having no keys: optional ones are skipped and
    // a required one is reported as missing.
    auto it = args.is_object() ? args.find(spec.key) : args.end();
    if (it == args.end()) {
      if (spec.optional) continue;
      return std::unexpected("command " + std::string(command) + " missing required key " + spec.key);
    }
    const auto& v = *it;
    bool ok = false;
    switch (spec.type) {
      case ArgType::String: ok = v.is_string(); break;
      case ArgType::Boolean: ok = v.is_boolean(); break;
      // Null passes for an optional number and is then left out below: width null with height 40
      // yields only height. A required number refuses null.
      case ArgType::Number: ok = v.is_number() || (spec.optional && v.is_null()); break;
      case ArgType::Any: ok = true; break;
    }
    if (!ok)
      return std::unexpected("invalid args `" + std::string(spec.key) + "` for command `" +
                             std::string(command) + "`: " + describe_mismatch(v, spec.type));
    // An absent optional and a null one thus look the same to the command, while null for a
    // required argument of type Any is kept.
    if (spec.optional && v.is_null()) continue;
    values[spec.key] = v;
  }
  return CommandArgs(std::move(values));
}

std::string to_json_text(const nlohmann::json& value) {
  // Writes compact text on one line and keeps non-ASCII characters as they are. Ill-formed UTF-8
  // becomes U+FFFD; the default handler would throw instead.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// False means the name is unknown or has no function registered, and respond has not been called.
// True means the call was taken on, not that it succeeded, since errors travel through respond.
bool dispatch_command(CommandCall call) {
  const int index = find_command(call.name);
  if (index < 0) return false;
  const auto i = static_cast<size_t>(index);
  const CommandInfo& info = command_table()[i];
  auto& s = slots();
  switch (info.kind) {
    case Kind::Sync: {
      SyncCommand fn;
      {
        std::lock_guard lock(s.mu);
        // Copied under the lock and called after it is released, so a slow command does not hold
        // up others and a concurrent clear_commands cannot destroy the function while it runs.
        fn = s.sync[i];
      }
      if (!fn) return false;
      call.respond(fn());
      return true;
    }
    case Kind::WindowTask: {
      WindowTask fn;
      {
        std::lock_guard lock(s.mu);
        fn = s.window[i];
      }
      if (!fn) return false;
      // A task of its own: it starts after this dispatch returns, on the main loop.
      shell::post_to_main([fn = std::move(fn), &info, call = std::move(call)]() mutable {
        // Runs after dispatch_command has returned; info may still be used because it refers to
        // the static table.
        auto args = read_args(info.name, call.args, call.bytes_payload, info.args);
        if (!args) {
          call.respond(std::unexpected(args.error()));
          return;
        }
        fn(*args, call.window_label, std::move(call.respond));
      });
      return true;
    }
    case Kind::Blocking: {
      BlockingCommand fn;
      BlockingPrecheck precheck;
      {
        std::lock_guard lock(s.mu);
        fn = s.blocking[i];
        precheck = s.precheck[i];
      }
      if (!fn) return false;
      // Taken out before the rest of the call is moved below, because a reading error or the
      // precheck may need it first.
      auto respond = std::move(call.respond);
      // With a precheck the arguments are read here; one that answers ends the call
      // before any task starts.
      std::optional<CommandArgs> read_now;
      if (precheck) {
        auto args = read_args(info.name, call.args, call.bytes_payload, info.args);
        if (!args) {
          respond(std::unexpected(args.error()));
          return true;
        }
        if (auto answer = precheck(*args)) {
          respond(std::move(*answer));
          return true;
        }
        read_now = std::move(*args);
      }
      // Shared, because the task needs the arguments and the completion the responder, while the
      // path for a refused task below needs both after the lambdas have been handed over.
      auto moved = std::make_shared<CommandCall>(std::move(call));
      auto answer = std::make_shared<Responder>(std::move(respond));
      // Otherwise arguments are read inside the task, before the blocking part starts;
      // a reading error answers the call without running the command.
      const bool taken = shell::spawn_blocking(
          [fn = std::move(fn), &info, moved, read_now]() -> shell::BlockingResult {
            // Arguments already read for the precheck are used again rather than read twice.
            if (read_now) return fn(*read_now);
            auto args = read_args(info.name, moved->args, moved->bytes_payload, info.args);
            if (!args) return std::unexpected(args.error());
            return fn(*args);
          },
          [&info, answer](shell::JoinOutcome outcome) {
            // An empty outcome means the task itself did not finish normally. An error the command
            // returned is inside the outcome and goes out below without the prefix.
            if (!outcome) {
              if (info.join_answers_false) (*answer)(nlohmann::json(false));
              else (*answer)(std::unexpected(std::string(info.join_prefix) + outcome.error()));
              return;
            }
            (*answer)(std::move(*outcome));
          },
          info.lane);
      if (!taken) {
        // Every service-call thread is waiting for the service: this call fails at once
        // (after its arguments, whose faults are still reported first).
        auto args = read_args(info.name, moved->args, moved->bytes_payload, info.args);
        // Order matters: a call with a missing key gets that error even when the pool is full, and
        // only well-formed calls get false or the busy text.
        if (!args) (*answer)(std::unexpected(args.error()));
        else if (info.join_answers_false) (*answer)(nlohmann::json(false));
        else (*answer)(std::unexpected(shell::service_busy_text()));
      }
      return true;
    }
  }
  return false;
}

}  // namespace ovra
