#pragma once
// The file and desktop commands as the dispatcher answers them: each returns the JSON
// answer or the exact error text. All but app_icon_immediate block and belong in the
// blocking part of the command's task. The join-failure prefixes are the dispatcher's:
//   app_icon            "icon task failed: "      (app_icon_immediate first, in the dispatcher)
//   file_sha256         "hash failed: "
//   store_get           "store read failed: "
//   store_set           "store write failed: "
//   reveal_in_explorer  "reveal task failed: "    (reveal_in_explorer_refusal first, in the dispatcher)
//   open_windows_firewall "open task failed: "
#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace ovra::icon {

using CommandResult = std::expected<nlohmann::json, std::string>;

// For a pseudo-path (null) or a path with a NUL character (its error), app_icon's answer
// without starting the blocking part.
std::optional<CommandResult> app_icon_immediate(const std::string& path);
// app_icon {path}: the data URL as a string, or null.
CommandResult app_icon(const std::string& path);
// file_sha256 {path}: the digest as a lower-case hex string.
CommandResult file_sha256(const std::string& path);
// store_get {key}: the stored text as a string, or null.
CommandResult store_get(const std::string& key);
// store_set {key, value}: null.
CommandResult store_set(const std::string& key, const std::string& value);
// reveal_in_explorer {path}: null.
CommandResult reveal_in_explorer(const std::string& path);
// open_windows_firewall: null.
CommandResult open_windows_firewall();

}  // namespace ovra::icon
