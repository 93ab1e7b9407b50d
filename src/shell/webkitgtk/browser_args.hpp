#pragma once
// The window definition's browser arguments are switches of another engine. The ones
// this shell understands are mapped to the WebKit features that serve the same
// purpose; the rest have no counterpart and are ignored.
#include <string>
#include <string_view>
#include <vector>

namespace ovra::shell::webkitgtk {

/// Identifiers of the engine features to turn off for `args` (a blank-separated list
/// of switches), in the order of the switches, each once.
std::vector<std::string> features_off_for_browser_args(std::string_view args);

}  // namespace ovra::shell::webkitgtk
