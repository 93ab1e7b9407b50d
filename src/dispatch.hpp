// The command dispatcher: the table of native commands, collected from the commands'
// own definitions, and `dispatch_command`, which finds a command by its name (length
// first, then content) and runs it in its frame: arguments read by its rules, a task
// for everything but the synchronous commands, the join texts, one answer per call.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands.hpp"

namespace ovra {

class CommandTable {
 public:
  // Collects the sets of definitions. A name defined twice, or a definition without the
  // function of its kind, is a fault of the program: std::logic_error.
  explicit CommandTable(std::vector<std::vector<CommandDef>> sets);
  CommandTable(const CommandTable&) = delete;
  CommandTable& operator=(const CommandTable&) = delete;

  // The command of exactly this name (case-sensitive, whole), or null. Only names of a
  // length that occurs are compared, and only with the names of that length. Tasks keep
  // their command's definition, so they may outlive the table.
  std::shared_ptr<const CommandDef> find(std::string_view name) const;
  std::size_t size() const { return defs_.size(); }

 private:
  std::vector<std::shared_ptr<const CommandDef>> defs_;
  // Indexes into defs_ by name length; names longer than the longest one match nothing.
  std::vector<std::vector<std::size_t>> by_length_;
};

// Takes every call of the application's own pages (names without "plugin:"). Returns
// false for a name that is not in the table; the shell then answers "Command <name> not
// found". Main thread only. The table must outlive every task it starts.
bool dispatch_command(const CommandTable& table, CommandCall call);

// Reads a command's arguments in order; the first that cannot be read gives its text.
std::expected<CommandArgs, std::string> read_args(std::string_view command, const nlohmann::json& args,
                                                  bool bytes_payload, std::span<const ArgSpec> specs);

// The JSON reader's description of a type mismatch: "invalid type: integer `5`, expected a string".
std::string describe_mismatch(const nlohmann::json& value, ArgType expected);

}  // namespace ovra
