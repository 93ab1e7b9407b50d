/*
 * Asks the platform layer to open the firewall settings and puts a fixed prefix before its error
 * text.
 */
#include "icon/console.hpp"

#include "platform/file_manager.hpp"

namespace ovra::icon {

std::expected<void, std::string> open_windows_firewall_blocking() {
  auto opened = platform::open_firewall_settings();
  if (!opened) return std::unexpected("could not open Windows Firewall: " + opened.error());
  return {};
}

}  // namespace ovra::icon
