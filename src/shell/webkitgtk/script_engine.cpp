#include "shell/webkitgtk/script_engine.hpp"

#include <array>

#include "platform/process.hpp"

namespace ovra::shell::webkitgtk {
namespace {

struct Setting {
  const char* variable;
  const char* value;
};

constexpr std::array<Setting, 2> kSettings{{
    // One thread marks the collector's heap instead of one per core. The pages' heaps are a
    // few tens of megabytes and are collected every few seconds; waking and joining a helper
    // thread per core for each collection cost more than the marking itself (measured on
    // eight cores: the main window hidden in the tray spent about a sixth of its time in the
    // seven helpers).
    {"JSC_numberOfGCMarkers", "1"},
    // No top optimising tier. Its compilations went on long after the start in pages whose
    // hot code is a poll of a few hundred records each second; the tier below it is ample
    // for that (a poll of 10,000 records runs a few per cent slower without it).
    {"JSC_useFTLJIT", "false"},
}};

}  // namespace

void apply_script_engine_settings() {
  for (const Setting& s : kSettings) platform::set_own_environment(s.variable, s.value);
}

}  // namespace ovra::shell::webkitgtk
