// The page permission table: which shell plugin commands ("plugin:<plugin>|<command>")
// the pages of each window may call. Built once from the grant set and the shell's
// permission manifests; read-only afterwards.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace ovra {

struct CommandGrant {
  enum class Origin { Local, Remote };
  std::optional<std::uint64_t> scope;
  std::vector<std::string> window_patterns;
  std::vector<std::string> webview_patterns;
  Origin origin = Origin::Local;
};

struct PagePermissionTable {
  std::map<std::string, std::vector<CommandGrant>> allowed;  // ascending byte order of keys
  std::map<std::string, std::vector<CommandGrant>> denied;
  bool guards_app_commands = false;

  // True when a plugin command `key` from a page of window `label` may run.
  // `local_page` says whether the calling page is one of the embedded pages.
  bool allows(std::string_view key, std::string_view label, bool local_page) const;
};

// Builds the table from a grant set and the manifests (JSON as in config/).
// Fails with a text naming a permission that no manifest defines.
std::expected<PagePermissionTable, std::string> build_permission_table(const nlohmann::json& grant_set,
                                                                       const nlohmann::json& manifests);

// Glob match of a window label ("*" any run, "?" one character; no escapes).
bool label_matches(std::string_view pattern, std::string_view label);

}  // namespace ovra
