/*
 * Builds a table of plugin command keys out of JSON and answers lookups in it. One grant set
 * becomes one CommandGrant, copied under the key of each command its permissions lead to, nested
 * sets included; a lookup finds the key, then tests page origin and window label.
 */
#include "config/permissions.hpp"

#include <functional>

namespace ovra {

// Greedy matching with one remembered star: a later '*' replaces the earlier one, so no recursion
// is needed. An empty pattern matches only an empty label.
bool label_matches(std::string_view pattern, std::string_view label) {
  size_t p = 0, l = 0, star = std::string_view::npos, mark = 0;
  while (l < label.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == label[l])) {
      ++p;
      ++l;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = l;
    } else if (star != std::string_view::npos) {
      // Lets the last star swallow one more character and retries: for "*ab" and "aab", 'b' fails
      // on the second 'a', mark becomes 1 and "ab" matches from there.
      p = star + 1;
      l = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool PagePermissionTable::allows(std::string_view key, std::string_view label, bool local_page) const {
  auto matches = [&](const std::vector<CommandGrant>& grants) {
    for (const auto& g : grants) {
      if ((g.origin == CommandGrant::Origin::Local) != local_page) continue;
      for (const auto& pat : g.window_patterns)
        if (label_matches(pat, label)) return true;
    }
    return false;
  };
  // A denial that matches origin and window beats any grant, so it is tested first; a key in
  // neither map is refused.
  if (auto it = denied.find(std::string(key)); it != denied.end() && matches(it->second)) return false;
  auto it = allowed.find(std::string(key));
  return it != allowed.end() && matches(it->second);
}

std::expected<PagePermissionTable, std::string> build_permission_table(const nlohmann::json& grant_set,
                                                                       const nlohmann::json& manifests) {
  PagePermissionTable table;
  CommandGrant grant;
  for (const auto& w : grant_set.at("windows")) grant.window_patterns.push_back(w.get<std::string>());
  grant.origin = grant_set.value("local", true) ? CommandGrant::Origin::Local : CommandGrant::Origin::Remote;

  // "core:window:allow-close" -> manifest "core:window", permission "allow-close".
  std::function<std::expected<void, std::string>(const std::string&, int)> add =
      [&](const std::string& id, int depth) -> std::expected<void, std::string> {
    // Top-level ids have depth 0, so eight nested levels pass; the limit also ends sets that
    // include each other.
    if (depth > 8) return std::unexpected("permission sets nest too deeply: " + id);
    auto colon = id.rfind(':');
    if (colon == std::string::npos) return std::unexpected("malformed permission " + id);
    std::string manifest = id.substr(0, colon), name = id.substr(colon + 1);
    if (!manifests.contains(manifest) || !manifests[manifest].contains(name))
      return std::unexpected("unknown permission " + id);
    const auto& perm = manifests[manifest][name];
    if (perm.contains("permissions")) {
      for (const auto& inner : perm["permissions"]) {
        auto r = add(inner.get<std::string>(), depth + 1);
        if (!r) return r;
      }
    }
    if (perm.contains("commands")) {
      // "core:window" gives plugin "window", so its command "close" gets the key
      // "plugin:window|close".
      std::string plugin = manifest.starts_with("core:") ? manifest.substr(5) : manifest;
      for (const auto& cmd : perm["commands"])
        table.allowed["plugin:" + plugin + "|" + cmd.get<std::string>()].push_back(grant);
    }
    return {};
  };
  for (const auto& p : grant_set.at("permissions")) {
    auto r = add(p.get<std::string>(), 0);
    if (!r) return std::unexpected(r.error());
  }
  return table;
}

}  // namespace ovra
