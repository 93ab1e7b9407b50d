#pragma once
// Start at logon: one logon task per user, "Ovra Firewall UI - " + the user's SID,
// created and removed through the task-scheduler tool (platform TaskScheduler,
// ovra-schtasks beside the host). Everything here blocks; it runs in the blocking part
// of the set_autostart / autostart_enabled tasks (join failure: the runtime's text
// alone, no prefix) or on the autostart worker thread at start-up.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "commands.hpp"
#include "platform/poison_mutex.hpp"
#include "platform/task_scheduler.hpp"

namespace ovra::autostart {

inline constexpr const char* kLegacyTaskName = "Ovra Firewall UI";
inline constexpr const char* kTaskNamePrefix = "Ovra Firewall UI - ";
inline constexpr const char* kDefaultMarker = "autostart_default_applied";

// Held by every step that reads or changes tasks. Poisoned: "Startup settings are busy".
extern platform::PoisonMutex AUTOSTART_LOCK;

// What the steps run against: the task-scheduler tool and the program that the task
// starts. The default is the tool beside the running program and the running program.
struct Context {
  platform::TaskScheduler scheduler;
  std::expected<std::filesystem::path, std::string> program;
  static const Context& process_default();
};

// "&" "<" ">" '"' "'" as entities, "&" first.
std::string xml_escape(std::string_view text);

// The Task XML (six lines, no line feed after the last) for sid and program path (UTF-8).
std::string task_xml(std::string_view sid, std::string_view program_path);

// BOM FF FE followed by the text as UTF-16 little-endian (invalid UTF-8 becomes U+FFFD).
std::string utf16le_file_bytes(std::string_view utf8_text);

// Output of the tool as text: UTF-16LE when it starts with FF FE or its second byte is
// 0, else UTF-8; invalid units or sequences become U+FFFD.
std::string decode_schtasks_output(std::string_view bytes);

// True unless an Enabled element inside a LogonTrigger or the Settings reads "false".
// A malformed document reads false.
bool task_xml_enabled(std::string_view xml_text);
// True when the first UserId text inside a Principal equals sid exactly (trimmed).
bool task_xml_owned_by(std::string_view xml_text, std::string_view sid);

std::string task_name_for(std::string_view sid);

std::expected<bool, std::string> startup_task_exists(const Context& ctx, const std::string& name);
std::expected<bool, std::string> startup_task_enabled(const Context& ctx, const std::string& name);
std::expected<bool, std::string> legacy_task_owned_by(const Context& ctx, const std::string& sid);
std::expected<void, std::string> register_startup_task(const Context& ctx, const std::string& sid);
std::expected<void, std::string> delete_startup_task(const Context& ctx, const std::string& name);

// The migration step at start-up: moves this user's older task "Ovra Firewall UI" to the per-user task
// (registered when the older one is enabled and the new one missing), then deletes the
// older one. When registering fails, the older task is kept so that start at logon is
// not lost, and the registration error is the result.
std::expected<void, std::string> migrate_legacy_startup_task(const Context& ctx = Context::process_default());

// The default step at start-up: when the marker "autostart_default_applied" is not yet in the store
// folder, registers this user's task unless it exists, then writes the marker ("1").
std::expected<void, std::string> apply_autostart_default(const Context& ctx = Context::process_default());

// set_autostart {on}: registers (replacing) or deletes this user's task, and deletes
// this user's older task if there is one. Result: on.
std::expected<bool, std::string> set_autostart_blocking(bool on,
                                                        const Context& ctx = Context::process_default());

// autostart_enabled: this user's task is enabled, else this user's older task is.
std::expected<bool, std::string> autostart_enabled_blocking(const Context& ctx = Context::process_default());

// The definitions of set_autostart {on} and autostart_enabled: JSON true/false, or the
// error text; a join failure is the runtime's text alone, with no prefix.
std::vector<CommandDef> command_defs();

// The autostart worker's body, run once on its own detached thread at start-up: the
// migration, then the default step whatever the migration gave. A failure is logged at
// Warn (target app_lib) as "Autostart migration: " or "Autostart default: " + its text.
void reconcile_autostart_at_start(const Context& ctx = Context::process_default());

}  // namespace ovra::autostart
