#pragma once
// open_windows_firewall: starts the desktop's firewall settings tool, never waiting for it.
#include <expected>
#include <string>

namespace ovra::icon {

// The blocking part of open_windows_firewall (join failure text "open task failed: "):
// starts the desktop's firewall settings tool, or fails with
// "could not open Windows Firewall: " + cause.
std::expected<void, std::string> open_windows_firewall_blocking();

}  // namespace ovra::icon
