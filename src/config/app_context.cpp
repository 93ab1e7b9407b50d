#include "config/app_context.hpp"

#include <charconv>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace ovra {

SemVer parse_semver(std::string_view text) {
  SemVer v;
  std::string_view core = text;
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    v.build = std::string(core.substr(plus + 1));
    core = core.substr(0, plus);
  }
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(core.substr(dash + 1));
    core = core.substr(0, dash);
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto dot = core.find('.');
    std::string_view piece = i < 2 ? core.substr(0, dot) : core;
    if (piece.empty() || (i < 2 && dot == std::string_view::npos) || (piece.size() > 1 && piece[0] == '0'))
      throw std::invalid_argument("invalid version " + std::string(text));
    auto [p, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), *parts[i]);
    if (ec != std::errc() || p != piece.data() + piece.size())
      throw std::invalid_argument("invalid version " + std::string(text));
    if (i < 2) core = core.substr(dot + 1);
  }
  return v;
}

const std::array<std::uint8_t, 32 * 32 * 4>& default_icon_rgba() {
  // A rounded shield in the accent colour on a transparent ground.
  static const auto icon = [] {
    std::array<std::uint8_t, 32 * 32 * 4> px{};
    for (int y = 0; y < 32; ++y) {
      for (int x = 0; x < 32; ++x) {
        double cx = x + 0.5 - 16, cy = y + 0.5 - 14;
        bool inside = cy < 0 ? (cx * cx / 144 + cy * cy / 144 <= 1.0 || (cy > -12 && std::abs(cx) <= 12))
                             : (cx * cx / 144 + cy * cy / 289 <= 1.0);
        inside = inside && y >= 2 && y <= 30;
        auto* p = &px[static_cast<size_t>((y * 32 + x) * 4)];
        if (inside) {
          p[0] = 0x7c;
          p[1] = 0xc4;
          p[2] = 0xff;
          p[3] = 0xff;
        }
      }
    }
    return px;
  }();
  return icon;
}

namespace {

WindowDefinition window_from(const nlohmann::json& w) {
  WindowDefinition d;
  d.label = w.at("label").get<std::string>();
  d.title = w.value("title", std::string());
  d.url = w.value("url", std::string("index.html"));
  d.width = w.value("width", 800);
  d.height = w.value("height", 600);
  if (w.contains("minWidth")) d.min_width = w["minWidth"].get<int>();
  if (w.contains("minHeight")) d.min_height = w["minHeight"].get<int>();
  if (w.contains("maxWidth")) d.max_width = w["maxWidth"].get<int>();
  if (w.contains("maxHeight")) d.max_height = w["maxHeight"].get<int>();
  if (w.contains("x")) d.x = w["x"].get<int>();
  if (w.contains("y")) d.y = w["y"].get<int>();
  d.center = w.value("center", false);
  d.create = w.value("create", true);
  d.visible = w.value("visible", true);
  d.focus = w.value("focus", true);
  d.resizable = w.value("resizable", true);
  d.maximizable = w.value("maximizable", true);
  d.minimizable = w.value("minimizable", true);
  d.closable = w.value("closable", true);
  d.decorations = w.value("decorations", true);
  d.transparent = w.value("transparent", false);
  d.always_on_top = w.value("alwaysOnTop", false);
  d.skip_taskbar = w.value("skipTaskbar", false);
  d.maximized = w.value("maximized", false);
  d.fullscreen = w.value("fullscreen", false);
  d.zoom_hotkeys_enabled = w.value("zoomHotkeysEnabled", false);
  if (w.contains("backgroundColor")) {
    const auto& c = w["backgroundColor"];
    d.background_color = Rgba{c.at(0).get<std::uint8_t>(), c.at(1).get<std::uint8_t>(),
                              c.at(2).get<std::uint8_t>(), c.at(3).get<std::uint8_t>()};
  }
  d.additional_browser_args = w.value("additionalBrowserArgs", std::string());
  return d;
}

}  // namespace

ApplicationContext build_app_context(const PageAssetTable& pages) {
  const auto app = nlohmann::json::parse(kAppConfigJson);
  ApplicationContext ctx;
  // identity
  ctx.config.product_name = app.at("productName").get<std::string>();
  ctx.config.main_binary_name = app.at("mainBinaryName").get<std::string>();
  ctx.config.version = app.at("version").get<std::string>();
  ctx.config.identifier = app.at("identifier").get<std::string>();
  // window list
  for (const auto& w : app.at("windows")) ctx.config.windows.push_back(window_from(w));
  // build settings
  ctx.config.dev_url = app.at("build").at("devUrl").get<std::string>();
  if (!ctx.config.dev_url.starts_with("http://127.0.0.1:"))
    throw std::invalid_argument("invalid development server address " + ctx.config.dev_url);
  ctx.config.frontend_dist = app.at("build").at("frontendDist").get<std::string>();
  // icons
  for (const auto& i : app.at("bundle").at("icon")) ctx.config.icons.push_back(i.get<std::string>());
  // security (no policy, nothing frozen, no extra headers)
  const auto& sec = app.at("security");
  if (sec.at("csp").is_string()) ctx.config.security.policy = sec["csp"].get<std::string>();
  if (sec.at("devCsp").is_string()) ctx.config.security.dev_policy = sec["devCsp"].get<std::string>();
  ctx.config.security.freeze_prototype = sec.value("freezePrototype", false);
  ctx.config.security.policy_modification_disabled = sec.value("dangerousDisableAssetCspModification", false);
  ctx.config.security.isolated = sec.value("isolated", false);
  // page set
  ctx.pages = &pages;
  // package information
  const auto& pkg = app.at("package");
  ctx.package.name = pkg.at("name").get<std::string>();
  ctx.package.version = parse_semver(ctx.config.version);
  ctx.package.authors = pkg.at("authors").get<std::string>();
  ctx.package.description = pkg.at("description").get<std::string>();
  ctx.package.package_name = pkg.at("packageName").get<std::string>();
  // permission table
  auto table =
      build_permission_table(nlohmann::json::parse(kCapabilitiesJson), nlohmann::json::parse(kManifestsJson));
  if (!table) throw std::invalid_argument(table.error());
  ctx.permissions = std::move(*table);
  // default window icon
  ctx.default_window_icon.rgba = default_icon_rgba().data();
  return ctx;
}

}  // namespace ovra
