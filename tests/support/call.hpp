#pragma once
// One page call through the dispatcher, as the shell hands it over, waited for on the
// main loop.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "dispatch.hpp"
#include "wait.hpp"

namespace ovra::test {

struct Answer {
  bool handled = false;                 // the dispatcher took the name
  std::optional<CommandResult> result;  // the answer, when it came in time
};

// Dispatches `name` with `args` from the window `label` and runs the main loop until the
// call is answered or `timeout` has passed.
inline Answer call(const CommandTable& table, const std::string& name, nlohmann::json args,
                   bool bytes = false, std::chrono::milliseconds timeout = 10s,
                   const std::string& label = "main") {
  // The answer may come after the wait has given up: it goes to a value it shares.
  auto answer = std::make_shared<Answer>();
  answer->handled =
      dispatch_command(table, CommandCall{name, std::move(args), bytes, label,
                                          [answer](CommandResult r) { answer->result = std::move(r); }});
  if (answer->handled) wait_until([&] { return answer->result.has_value(); }, timeout);
  return *answer;
}

}  // namespace ovra::test
