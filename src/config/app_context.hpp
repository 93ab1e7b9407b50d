// The application context: identity, window definitions, package information, default
// window icon, permission table and page table, fixed when the program is built
// (config/*.json embedded by the build) and assembled once at start-up.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/page_table.hpp"
#include "config/permissions.hpp"

namespace ovra {

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

struct WindowDefinition {
  std::string label;
  std::string title;
  std::string url = "index.html";
  int width = 800;
  int height = 600;
  std::optional<int> min_width, min_height, max_width, max_height;
  std::optional<int> x, y;
  bool center = false;
  bool create = true;
  bool visible = true;
  bool focus = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool maximized = false;
  bool fullscreen = false;
  bool zoom_hotkeys_enabled = false;
  std::optional<Rgba> background_color;
  std::string additional_browser_args;
};

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre, build;
  auto operator<=>(const SemVer&) const = default;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct PageSecurityPolicy {
  std::optional<std::string> policy;
  std::optional<std::string> dev_policy;
  bool freeze_prototype = false;
  bool policy_modification_disabled = false;
  bool file_scheme_enabled = false;
  std::vector<std::string> file_scheme_scope;
  bool isolated = false;
  std::vector<std::string> grant_sets;
  std::optional<std::vector<std::pair<std::string, std::string>>> extra_headers;
};

struct ApplicationConfig {
  std::string product_name;
  std::string main_binary_name;
  std::string version;
  std::string identifier;
  std::vector<WindowDefinition> windows;
  std::string dev_url;
  std::string frontend_dist;
  std::vector<std::string> icons;
  PageSecurityPolicy security;
};

// 32 x 32 pixels, RGBA, rows top to bottom.
struct WindowIcon {
  int width = 32, height = 32;
  const std::uint8_t* rgba = nullptr;  // 4096 bytes, program constant
};

struct ApplicationContext {
  ApplicationConfig config;
  PackageInfo package;
  WindowIcon default_window_icon;
  PagePermissionTable permissions;
  const PageAssetTable* pages = nullptr;  // static data of the program
};

// Parses "major.minor.patch[-pre][+build]"; throws std::invalid_argument on bad text.
SemVer parse_semver(std::string_view text);

// Assembles the context from the embedded configuration and the given page table.
// Throws when an embedded constant does not parse (a build fault).
ApplicationContext build_app_context(const PageAssetTable& pages);

// The default window icon's pixels (4096 bytes).
const std::array<std::uint8_t, 32 * 32 * 4>& default_icon_rgba();

// Embedded configuration texts (generated from config/ by the build).
extern const char* const kAppConfigJson;
extern const char* const kCapabilitiesJson;
extern const char* const kManifestsJson;

}  // namespace ovra
