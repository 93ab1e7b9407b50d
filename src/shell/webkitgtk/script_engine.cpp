#include "shell/webkitgtk/script_engine.hpp"

#include <array>

#include "platform/process.hpp"

namespace ovra::shell::webkitgtk {
namespace {

constexpr std::array<ScriptEngineSetting, 2> kSettings{{
    // One thread marks the collector's heap instead of one per core. The pages' heaps are a
    // few tens of megabytes and are collected every few seconds; waking and joining seven
    // helper threads for each collection cost more than the marking itself (measured: the
    // main window hidden in the tray spent about a sixth of its time in the helpers).
    {"JSC_numberOfGCMarkers", "1"},
    // No top optimising tier. Its compilations run on and on in pages whose hot code is a
    // poll that takes a fraction of a millisecond; the tier below it is ample for that.
    {"JSC_useFTLJIT", "false"},
}};

}  // namespace

std::span<const ScriptEngineSetting> script_engine_settings() { return kSettings; }

void apply_script_engine_settings() {
  for (const ScriptEngineSetting& s : kSettings) platform::set_own_environment(s.variable, s.value);
}

}  // namespace ovra::shell::webkitgtk
