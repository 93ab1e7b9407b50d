/*
 * Wraps the blocking work functions so that their results become JSON answers: an error text
 * passes through unchanged, a value becomes a JSON string, and an absent value or a command
 * without a result becomes null.
 */
#include "icon/commands.hpp"

#include "icon/app_icon.hpp"
#include "icon/reveal.hpp"
#include "icon/sha256.hpp"
#include "icon/store.hpp"

namespace ovra::icon {

using nlohmann::json;

// An empty optional means "not decided, run the blocking part"; a JSON null inside it is a
// finished answer.
std::optional<CommandResult> app_icon_immediate(const std::string& path) {
  if (is_pseudo_path(path)) return json(nullptr);
  if (path.find('\0') != std::string::npos) return std::unexpected(std::string(kNulInPath));
  return std::nullopt;
}

CommandResult app_icon(const std::string& path) {
  auto r = extract_icon_data_url(path);
  if (!r) return std::unexpected(r.error());
  return *r ? json(**r) : json(nullptr);
}

CommandResult file_sha256(const std::string& path) {
  auto r = sha256_file_hex(path);
  if (!r) return std::unexpected(r.error());
  return json(*r);
}

CommandResult store_get(const std::string& key) {
  auto r = store::store_get_blocking(key);
  if (!r) return std::unexpected(r.error());
  // The outer result tells failure from success and the inner optional tells a missing key from
  // stored text, so an empty stored text is "" and not null.
  return *r ? json(**r) : json(nullptr);
}

CommandResult store_set(const std::string& key, const std::string& value) {
  auto r = store::store_set_blocking(key, value);
  if (!r) return std::unexpected(r.error());
  return json(nullptr);
}

CommandResult reveal_in_explorer(const std::string& path) {
  auto r = reveal_in_explorer_blocking(path);
  if (!r) return std::unexpected(r.error());
  return json(nullptr);
}

CommandResult open_windows_firewall() {
  auto r = open_windows_firewall_blocking();
  if (!r) return std::unexpected(r.error());
  return json(nullptr);
}

}  // namespace ovra::icon
