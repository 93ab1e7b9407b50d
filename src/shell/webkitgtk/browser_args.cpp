#include "shell/webkitgtk/browser_args.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace ovra::shell::webkitgtk {
namespace {

struct Mapping {
  std::string_view argument;
  std::array<std::string_view, 2> features;  // empty entries: none
};

// A window in the tray keeps its page working at full rate: the page polls the
// service and schedules connection requests while it is hidden. WebKit slows the
// timers of a hidden page to about one a second; these features are that slowing.
// "--disable-renderer-backgrounding" (a lower priority for background renderers) and
// "--disable-backgrounding-occluded-windows" (occluded windows treated as hidden)
// have no WebKitGTK counterpart: web processes keep their priority, and a window
// counts as hidden only when it is unmapped or minimised.
constexpr std::array<Mapping, 1> kMappings{{
    {"--disable-background-timer-throttling", {"HiddenPageDOMTimerThrottling", "DOMTimersThrottling"}},
}};

}  // namespace

std::vector<std::string> features_off_for_browser_args(std::string_view args) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < args.size()) {
    while (i < args.size() && (args[i] == ' ' || args[i] == '\t')) ++i;
    std::size_t j = i;
    while (j < args.size() && args[j] != ' ' && args[j] != '\t') ++j;
    std::string_view arg = args.substr(i, j - i);
    i = j;
    if (arg.empty()) continue;
    for (const Mapping& m : kMappings) {
      if (m.argument != arg) continue;
      for (std::string_view f : m.features) {
        if (!f.empty() && std::ranges::find(out, f) == out.end()) out.emplace_back(f);
      }
    }
  }
  return out;
}

}  // namespace ovra::shell::webkitgtk
