// The interface between the command dispatcher and the modules that implement the
// native commands. A module fills the slot of its command once at start-up, before the
// shell runs (`set_blocking_command("fw_call", ...)`); a command whose slot is empty
// answers as unknown names do ("Command X not found").
//
// Kinds of command:
//  - blocking: `BlockingCommand` runs on the task runtime's blocking pool with the
//    arguments already read; its value or error text is the command's answer. An
//    exception thrown out of it is the runtime's failure ("task panicked: ...") and the
//    answer is the command's join text (e.g. "hash failed: task panicked: ...").
//    A blocking command may come with a `BlockingPrecheck`: it runs inside the
//    dispatcher on the arguments, and when it has the answer (a pseudo-path's null
//    icon, a refused path) the call is answered at once and no task starts.
//  - sync: `SyncCommand` runs on the main thread inside the dispatcher (short; never
//    touches the socket or the disk).
//  - window task: `WindowTask` runs as a task without a blocking part, on the main
//    thread (where window operations live), and answers through the responder once.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ovra {

using CommandResult = std::expected<nlohmann::json, std::string>;
// Answers one page call; called exactly once, on the main thread.
using Responder = std::function<void(CommandResult)>;

// The arguments of one call after they were read by the command's argument rules.
// Only the command's own keys are present (an optional one only when given).
class CommandArgs {
 public:
  CommandArgs() = default;
  explicit CommandArgs(nlohmann::json values) : values_(std::move(values)) {}
  const std::string& str(const std::string& key) const { return values_.at(key).get_ref<const std::string&>(); }
  bool boolean(const std::string& key) const { return values_.at(key).get<bool>(); }
  std::optional<double> number(const std::string& key) const {
    if (!values_.contains(key)) return std::nullopt;
    return values_.at(key).get<double>();
  }
  const nlohmann::json& value(const std::string& key) const { return values_.at(key); }
  bool has(const std::string& key) const { return values_.contains(key); }
  const nlohmann::json& json() const { return values_; }

 private:
  nlohmann::json values_ = nlohmann::json::object();
};

using BlockingCommand = std::function<CommandResult(const CommandArgs&)>;
using BlockingPrecheck = std::function<std::optional<CommandResult>(const CommandArgs&)>;
using SyncCommand = std::function<CommandResult()>;
using WindowTask = std::function<void(const CommandArgs&, const std::string& window_label, Responder)>;

// Fill a command's slot. `name` must be one of the 17 native commands of its kind;
// returns false (and changes nothing) otherwise.
bool set_blocking_command(std::string_view name, BlockingCommand fn, BlockingPrecheck precheck = {});
bool set_sync_command(std::string_view name, SyncCommand fn);
bool set_window_task(std::string_view name, WindowTask fn);
// Test seam: empties every slot.
void clear_commands();

}  // namespace ovra
