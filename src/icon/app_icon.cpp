/*
 * Turns an executable's path into a PNG data URL and remembers the outcome under the path's exact
 * text. A request passes the pseudo-path and NUL checks, then the cache, then an existence test,
 * before the platform is asked for the icon. The cache lock is taken once to look up and again to
 * store, not during extraction, so two callers may extract the same icon at once and the later
 * store wins.
 */
#include "icon/app_icon.hpp"

#include <openssl/evp.h>

#include <filesystem>

#include <spdlog/spdlog.h>

#include "platform/app_icons.hpp"
#include "platform/text.hpp"

namespace ovra::icon {

IconCache ICON_CACHE;

namespace {

constexpr const char* kLogTarget = "app_lib::icon";

void log_warn(const std::string& message) {
  auto logger = spdlog::get(kLogTarget);
  if (!logger) logger = spdlog::default_logger();
  logger->warn(message);
}

std::string png_data_url(const std::string& png) {
  // Base64 makes 4 characters of every 3 bytes, rounded up, and EVP_EncodeBlock writes a closing
  // NUL, hence the extra byte: 10 bytes need 4 * 4 + 1 = 17.
  std::string b64(4 * ((png.size() + 2) / 3) + 1, '\0');
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()),
                      reinterpret_cast<const unsigned char*>(png.data()), static_cast<int>(png.size()));
  // The returned length leaves out the NUL, so this cuts it off.
  b64.resize(static_cast<std::size_t>(n));
  return "data:image/png;base64," + b64;
}

void store(const std::string& path, std::optional<std::string> value) {
  auto guard = ICON_CACHE.lock.lock();
  if (!guard) return;  // a poisoned cache only skips the store
  ICON_CACHE.entries[path] = std::move(value);
}

}  // namespace

bool is_pseudo_path(std::string_view path) {
  if (path.size() < 5) return false;
  std::string lower(path);
  for (auto& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower == "\\\\kernel\\system" || lower.rfind("ovra:", 0) == 0 || lower.rfind("session:", 0) == 0;
}

std::expected<std::optional<std::string>, std::string> extract_icon_data_url(const std::string& path) {
  if (is_pseudo_path(path)) return std::optional<std::string>{};
  if (path.find('\0') != std::string::npos) return std::unexpected(std::string(kNulInPath));
  {
    auto guard = ICON_CACHE.lock.lock();
    if (!guard) return std::unexpected(std::string("icon cache poisoned"));
    auto it = ICON_CACHE.entries.find(path);
    // A remembered "no icon" is a hit too and comes back as an empty optional.
    if (it != ICON_CACHE.entries.end()) return it->second;
  }

  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    // The file is gone or cannot be reached: remembered as having no icon.
    store(path, std::nullopt);
    return std::optional<std::string>{};
  }

  auto png = platform::executable_icon_png(path, kIconSize);
  if (!png) {
    log_warn("icon extraction failed for " + escape_for_log(path) + ": " + png.error() + " (will retry)");
    return std::unexpected(png.error());
  }
  if (!*png) {
    log_warn("no icon for " + escape_for_log(path) + " this time (will retry)");
    return std::optional<std::string>{};
  }
  std::optional<std::string> url = png_data_url(**png);
  store(path, url);
  return url;
}

}  // namespace ovra::icon
