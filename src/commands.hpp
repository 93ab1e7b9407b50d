// The native commands' vocabulary, shared by the bridge that receives the pages' calls,
// the dispatcher that finds and runs a command, and the modules that implement them:
// one call, its answer, its arguments read by the command's rules, and `CommandDef`, the
// one definition each command gives of itself beside its code (name, kind, argument
// rules, join prefix, function). The dispatcher's table is collected from these.
//
// Kinds of command:
//  - Blocking: `blocking` runs on the task runtime's blocking pool with the arguments
//    already read; its value or error text is the command's answer. An exception thrown
//    out of it is the runtime's failure ("task panicked: ...") and the answer is the
//    join prefix followed by that text (e.g. "hash failed: task panicked: ...").
//    A blocking command may come with a `precheck`: it runs inside the dispatch on the
//    read arguments, and when it has the answer (a pseudo-path's null icon, a refused
//    path) the call is answered at once and no task starts.
//  - Sync: `sync` runs on the main thread inside the dispatch (short; never touches the
//    socket or the disk).
//  - WindowTask: `window_task` runs as a task without a blocking part, on the main thread
//    (where window operations live), and answers through the responder once.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace ovra {

using CommandResult = std::expected<nlohmann::json, std::string>;
// Answers one page call; called exactly once, on the main thread.
using Responder = std::function<void(CommandResult)>;

// One call from a page, as the shell hands it over.
struct CommandCall {
  std::string name;
  nlohmann::json args = nlohmann::json::object();  // the named arguments
  bool bytes_payload = false;                      // the body was raw bytes, not JSON
  std::string window_label;                        // from the host's own knowledge of the view
  Responder respond;
};

// The arguments of one call after they were read by the command's argument rules.
// Only the command's own keys are present (an optional one only when given).
class CommandArgs {
 public:
  CommandArgs() = default;
  explicit CommandArgs(nlohmann::json values) : values_(std::move(values)) {}
  const std::string& str(const std::string& key) const {
    return values_.at(key).get_ref<const std::string&>();
  }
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

enum class ArgType { String, Boolean, Number, Any };
struct ArgSpec {
  const char* key;
  ArgType type;
  bool optional = false;
};

enum class CommandKind { Blocking, Sync, WindowTask };

// Where a blocking part runs: local work on the local pool (which a silent service can
// never fill), store writes there too but waited for before the process ends, and calls
// to the service on a bounded pool of their own that refuses a call at once when full.
enum class Lane { Local, LocalFinishOnExit, Service };

struct CommandDef {
  std::string_view name;
  CommandKind kind = CommandKind::Blocking;
  std::vector<ArgSpec> args;  // read in this order
  // Blocking: the answer's prefix when the blocking part does not finish normally, or
  // false instead of any failure.
  std::string_view join_prefix;
  bool join_answers_false = false;
  Lane lane = Lane::Local;
  std::function<CommandResult(const CommandArgs&)> blocking;
  std::function<std::optional<CommandResult>(const CommandArgs&)> precheck;
  std::function<CommandResult()> sync;
  std::function<void(const CommandArgs&, const std::string& window_label, Responder)> window_task;
};

}  // namespace ovra
