/*
 * Describes the file and desktop commands as data for the dispatcher: name, arguments, failure
 * prefix and the function to run. Each blocking function takes its arguments by key, calls the
 * work function and sends the result through answer(), which gives the different result types one
 * JSON form. Two commands also have a precheck that can settle the call before a task is started.
 */
#include "icon/icon_commands.hpp"

#include "icon/app_icon.hpp"
#include "icon/console.hpp"
#include "icon/reveal.hpp"
#include "icon/sha256.hpp"
#include "icon/store.hpp"

namespace ovra::icon {
namespace {

using nlohmann::json;

// A blocking part's own outcome as the command's answer: its value (none is null), or
// its error text unchanged.
template <typename T>
CommandResult answer(std::expected<T, std::string> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  // The void case has to come first: there is no value to dereference, so the last branch would
  // not compile for it.
  if constexpr (std::is_void_v<T>) {
    return json(nullptr);
  } else if constexpr (requires { r->has_value(); }) {
    // Chosen at compile time for results that hold an optional: an empty one gives null, one
    // holding "abc" gives the string "abc". A plain std::string has no has_value() and takes the
    // last branch.
    return *r ? json(std::move(**r)) : json(nullptr);
  } else {
    return json(std::move(*r));
  }
}

// Copied into the definitions by command_defs(), which therefore must not be called from another
// file's static initialiser, as that may run before this vector is built.
const std::vector<ArgSpec> kPath = {{"path", ArgType::String}};

}  // namespace

std::vector<CommandDef> command_defs() {
  return {
      {.name = "app_icon",
       .args = kPath,
       .join_prefix = "icon task failed: ",
       .blocking = [](const CommandArgs& a) { return answer(extract_icon_data_url(a.str("path"))); },
       // A pseudo-path (null) or a path with a NUL character (its error) is answered
       // without a task.
       .precheck = [](const CommandArgs& a) -> std::optional<CommandResult> {
         const std::string& path = a.str("path");
         if (is_pseudo_path(path)) return json(nullptr);
         if (path.find('\0') != std::string::npos) return std::unexpected(std::string(kNulInPath));
         return std::nullopt;
       }},
      {.name = "file_sha256",
       .args = kPath,
       .join_prefix = "hash failed: ",
       .blocking = [](const CommandArgs& a) { return answer(sha256_file_hex(a.str("path"))); }},
      {.name = "store_get",
       .args = {{"key", ArgType::String}},
       .join_prefix = "store read failed: ",
       .blocking = [](const CommandArgs& a) { return answer(store::store_get_blocking(a.str("key"))); }},
      {.name = "store_set",
       .args = {{"key", ArgType::String}, {"value", ArgType::String}},
       .join_prefix = "store write failed: ",
       .lane = Lane::LocalFinishOnExit,
       .blocking =
           [](const CommandArgs& a) {
             return answer(store::store_set_blocking(a.str("key"), a.str("value")));
           }},
      {.name = "reveal_in_explorer",
       .args = kPath,
       .join_prefix = "reveal task failed: ",
       .blocking = [](const CommandArgs& a) { return answer(reveal_in_explorer_blocking(a.str("path"))); },
       .precheck = [](const CommandArgs& a) -> std::optional<CommandResult> {
         // The blocking part makes the same check again, so it also holds for callers that skip
         // the precheck.
         if (auto refused = reveal_in_explorer_refusal(a.str("path"))) return std::unexpected(*refused);
         return std::nullopt;
       }},
      {.name = "open_windows_firewall",
       .join_prefix = "open task failed: ",
       .blocking = [](const CommandArgs&) { return answer(open_windows_firewall_blocking()); }},
  };
}

}  // namespace ovra::icon
