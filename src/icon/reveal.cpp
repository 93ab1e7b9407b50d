#include "icon/reveal.hpp"

#include <filesystem>

#include "icon/app_icon.hpp"
#include "platform/file_manager.hpp"

namespace ovra::icon {

std::optional<std::string> reveal_in_explorer_refusal(const std::string& path) {
  if (is_pseudo_path(path)) return std::string("This is network telemetry, not an executable");
  if (path.find('\0') != std::string::npos) return std::string(kNulInPath);
  return std::nullopt;
}

std::expected<void, std::string> reveal_in_explorer_blocking(const std::string& path) {
  if (auto refused = reveal_in_explorer_refusal(path)) return std::unexpected(*refused);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::unexpected(path + " is not on disk any more");
  // Kept from the product's rule (its launcher placed the path inside quotes); here the
  // path travels as one D-Bus string or one argv entry and a quote would do no harm.
  if (path.find('"') != std::string::npos) return std::unexpected(std::string("path contains a quote"));
  auto shown = platform::FileManager::show_item(path);
  if (!shown) return std::unexpected("could not open Explorer: " + shown.error());
  return {};
}

}  // namespace ovra::icon
