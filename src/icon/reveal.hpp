#pragma once
// reveal_in_explorer: shows a file selected in the desktop's file manager, never waiting
// for the file manager.
#include <expected>
#include <optional>
#include <string>

namespace ovra::icon {

// The check reveal_in_explorer makes before any blocking work: a pseudo-path gives
// "This is network telemetry, not an executable", a path holding a NUL character
// "path contains a NUL character"; otherwise nothing.
std::optional<std::string> reveal_in_explorer_refusal(const std::string& path);

// The blocking part of reveal_in_explorer (join failure text "reveal task failed: "):
// the file is shown selected in its folder (platform FileManager). Errors, in the
// order checked: the refusals above; path + " is not on disk any more" (missing, not
// reachable, or a folder; links are followed); "path contains a quote";
// "could not open Explorer: " + cause.
std::expected<void, std::string> reveal_in_explorer_blocking(const std::string& path);

}  // namespace ovra::icon
