/*
 * Starts the program at logon through a Windows Task Scheduler task, one per user, named by a
 * prefix and the user's SID. Queries, registrations and deletions go through the scheduler tool,
 * and its XML answers are decoded to UTF-8 and parsed to learn whether a task is enabled and whose
 * it is. An older task under one fixed name may also exist; it is replaced or removed only when
 * its principal is the current user. At program start the migration of that older task runs first,
 * then the one-time default. The entry points that change or report the setting hold one lock
 * across their whole sequence of tool calls.
 */
#include "autostart.hpp"

#include <chrono>
#include <optional>

#include <spdlog/spdlog.h>
#include <pugixml.hpp>

#include "icon/store.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/system_error.hpp"
#include "platform/text.hpp"
#include "platform/user.hpp"

namespace ovra::autostart {

// Makes each check-then-change sequence one step for the threads of this process. The task helpers
// (exists, enabled, owned by, register, delete) don't take it, so they can be called while it is
// held.
platform::PoisonMutex AUTOSTART_LOCK;

using platform::system_error_text;

namespace {

// The error given whenever AUTOSTART_LOCK yields no guard.
constexpr const char* kBusy = "Startup settings are busy";

// The result is a view into s, so s must outlive it. For " false\n", a is 1 and b is 5, which
// gives the 5 characters of "false"; text of whitespace alone gives an empty view.
std::string_view trim(std::string_view s) {
  const char* ws = " \t\r\n\v\f";
  auto a = s.find_first_not_of(ws);
  if (a == std::string_view::npos) return {};
  auto b = s.find_last_not_of(ws);
  return s.substr(a, b - a + 1);
}

// Drops a namespace prefix, so "t:Enabled" and "Enabled" compare equal whichever way the XML was
// written.
std::string_view local_name(const char* name) {
  std::string_view n(name);
  auto colon = n.rfind(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

// The encoding is fixed because callers pass text already decoded to UTF-8, while its XML
// declaration may still say UTF-16.
std::optional<pugi::xml_document> parse_xml(std::string_view text) {
  pugi::xml_document doc;
  auto res = doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!res) return std::nullopt;
  return doc;
}

// Text of an element with entities resolved (all its character data).
std::string element_text(const pugi::xml_node& node) {
  // A comment or CDATA section splits an element's text into several child nodes, so the pieces
  // are joined.
  std::string out;
  for (auto child : node.children())
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) out += child.value();
  return out;
}

// Depth-first search for a switch that is off. The two flags pass down to all descendants, so an
// Enabled counts at any depth below a LogonTrigger or Settings, while one in another kind of
// trigger is ignored. A missing Enabled leaves the answer true, which is also the scheduler's
// default.
bool enabled_walk(const pugi::xml_node& node, bool in_logon, bool in_settings) {
  for (auto child : node.children()) {
    if (child.type() != pugi::node_element) continue;
    std::string_view name = local_name(child.name());
    if (name == "Enabled" && (in_logon || in_settings) && trim(element_text(child)) == "false") return false;
    if (!enabled_walk(child, in_logon || name == "LogonTrigger", in_settings || name == "Settings"))
      return false;
  }
  return true;
}

// Finds the first non-empty UserId below a Principal. The flag matters because a LogonTrigger has
// a UserId too, and in the XML written by task_xml it comes before the principal's.
std::optional<std::string> first_principal_user(const pugi::xml_node& node, bool in_principal) {
  for (auto child : node.children()) {
    if (child.type() != pugi::node_element) continue;
    std::string_view name = local_name(child.name());
    if (in_principal && name == "UserId") {
      std::string text = element_text(child);
      // Copied to a string because the trimmed view points into the local text.
      if (!text.empty()) return std::string(trim(text));
    }
    if (auto found = first_principal_user(child, in_principal || name == "Principal")) return found;
  }
  return std::nullopt;
}

// An error here means that the tool could not be run. A nonzero exit code is still a result, and
// each caller decides what it means.
std::expected<platform::ProcessResult, std::string> run_schtasks(const Context& ctx,
                                                                 const std::vector<std::string>& args) {
  auto r = ctx.scheduler.run(args);
  if (!r) return std::unexpected("Task Scheduler: " + system_error_text(r.error()));
  return std::move(*r);
}

}  // namespace

const Context& Context::process_default() {
  // Built once, on first use. A failed look-up of the executable is kept as a value, so queries
  // and deletions still work and only registration reports it.
  static const Context ctx = [] {
    Context c{platform::TaskScheduler(), std::unexpected(std::string())};
    auto self = platform::own_executable();
    if (self)
      c.program = *self;
    else
      c.program = std::unexpected(system_error_text(self.error()));
    return c;
  }();
  return ctx;
}

std::string xml_escape(std::string_view text) {
  return replace_chars(text,
                       {{'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'"', "&quot;"}, {'\'', "&apos;"}});
}

// The declaration says UTF-16, so the text must go through utf16le_file_bytes before it reaches a
// file.
std::string task_xml(std::string_view sid, std::string_view program_path) {
  const std::string user = xml_escape(sid);
  const std::string command = xml_escape(repair_utf8(program_path));
  std::string x;
  x += "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n";
  x += "<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\n";
  x += "<Triggers><LogonTrigger><Enabled>true</Enabled><UserId>" + user +
       "</UserId></LogonTrigger></Triggers>\n";
  // This UserId is what task_xml_owned_by reads back to tell the owner. The id "Owner" must match
  // the Context of Actions below.
  x += "<Principals><Principal id=\"Owner\"><UserId>" + user +
       "</UserId><LogonType>InteractiveToken</LogonType><RunLevel>HighestAvailable</RunLevel></Principal>"
       "</Principals>\n";
  // The battery settings and the time limit replace scheduler defaults that would hold back or
  // stop the program on battery power and end it after three days; PT0S means no limit.
  x += "<Settings><MultipleInstancesPolicy>IgnoreNew</"
       "MultipleInstancesPolicy><DisallowStartIfOnBatteries>false"
       "</DisallowStartIfOnBatteries><StopIfGoingOnBatteries>false</"
       "StopIfGoingOnBatteries><ExecutionTimeLimit>PT0S"
       "</ExecutionTimeLimit></Settings>\n";
  x += "<Actions Context=\"Owner\"><Exec><Command>" + command +
       "</Command><Arguments>--autostart</Arguments></Exec></Actions></Task>";
  return x;
}

std::string utf16le_file_bytes(std::string_view utf8_text) { return "\xFF\xFE" + utf16le_bytes(utf8_text); }

std::string decode_schtasks_output(std::string_view bytes) {
  if (bytes.size() >= 2) {
    bool bom = static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE;
    // Without a byte order mark, a zero second byte still shows little-endian UTF-16: "<" arrives
    // as 3C 00, whereas in UTF-8 the second byte of "<?xml" is "?".
    if (bom || bytes[1] == '\0') return utf8_from_utf16(utf16_from_le_bytes(bom ? bytes.substr(2) : bytes));
  }
  return repair_utf8(bytes);
}

bool task_xml_enabled(std::string_view xml_text) {
  auto doc = parse_xml(xml_text);
  // Unreadable XML counts as not enabled.
  if (!doc) return false;
  return enabled_walk(*doc, false, false);
}

bool task_xml_owned_by(std::string_view xml_text, std::string_view sid) {
  auto doc = parse_xml(xml_text);
  // Unreadable XML counts as not owned, so the callers leave such a task alone.
  if (!doc) return false;
  auto user = first_principal_user(*doc, false);
  return user && *user == sid;
}

std::string task_name_for(std::string_view sid) { return std::string(kTaskNamePrefix) + std::string(sid); }

std::expected<bool, std::string> startup_task_exists(const Context& ctx, const std::string& name) {
  auto r = run_schtasks(ctx, {"/Query", "/TN", name});
  if (!r) return std::unexpected(r.error());
  // A nonzero exit is read as "no such task".
  return r->exit_code == 0;
}

std::expected<bool, std::string> startup_task_enabled(const Context& ctx, const std::string& name) {
  auto r = run_schtasks(ctx, {"/Query", "/TN", name, "/XML"});
  if (!r) return std::unexpected(r.error());
  if (r->exit_code != 0) return false;
  return task_xml_enabled(decode_schtasks_output(r->out));
}

std::expected<bool, std::string> legacy_task_owned_by(const Context& ctx, const std::string& sid) {
  auto r = run_schtasks(ctx, {"/Query", "/TN", kLegacyTaskName, "/XML"});
  if (!r) return std::unexpected(r.error());
  if (r->exit_code != 0) return false;
  return task_xml_owned_by(decode_schtasks_output(r->out), sid);
}

// Creates the user's task or, through /F, replaces the one of that name. The definition is passed
// in a temporary file, which the tool reads before run_schtasks returns.
std::expected<void, std::string> register_startup_task(const Context& ctx, const std::string& sid) {
  if (!ctx.program) return std::unexpected(ctx.program.error());
  const std::string bytes = utf16le_file_bytes(task_xml(sid, ctx.program->string()));

  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  if (ns < 0) return std::unexpected(std::string("the system clock is before 1970"));
  const std::filesystem::path file =
      platform::temp_folder() /
      ("ovra-startup-" + std::to_string(platform::process_id()) + "-" + std::to_string(ns) + ".xml");
  // A new file of this process's own, never one planted at its name; it goes once the
  // tool has read it.
  if (auto written = platform::write_file(file, bytes, {.mode = 0600, .exclusive = true, .flush = true});
      !written)
    return std::unexpected(system_error_text(written.error().error));
  // Declared only after the write succeeded: if the exclusive create fails because the name is
  // taken, the file already there is not removed. On later returns, failed ones included, the file
  // goes.
  struct Remove {
    const std::filesystem::path& p;
    ~Remove() { (void)platform::remove_file(p); }  // a failure to remove is of no consequence
  } cleanup{file};

  auto r = run_schtasks(ctx, {"/Create", "/TN", task_name_for(sid), "/XML", file.string(), "/F"});
  if (!r) return std::unexpected(r.error());
  if (r->exit_code != 0)
    return std::unexpected("Could not register startup task: " + std::string(trim(repair_utf8(r->err))));
  return {};
}

std::expected<void, std::string> delete_startup_task(const Context& ctx, const std::string& name) {
  auto exists = startup_task_exists(ctx, name);
  if (!exists) return std::unexpected(exists.error());
  // Deleting an absent task is a success, so switching off twice gives no error.
  if (!*exists) return {};
  auto r = run_schtasks(ctx, {"/Delete", "/TN", name, "/F"});
  if (!r) return std::unexpected(r.error());
  if (r->exit_code != 0) return std::unexpected(std::string("Could not remove startup task"));
  return {};
}

std::expected<void, std::string> migrate_legacy_startup_task(const Context& ctx) {
  auto guard = AUTOSTART_LOCK.lock();
  if (!guard) return std::unexpected(std::string(kBusy));
  const std::string sid = platform::user_sid();
  auto owned = legacy_task_owned_by(ctx, sid);
  if (!owned) return std::unexpected(owned.error());
  // The older name carries no SID, so the task may belong to another user of the machine; then it
  // stays.
  if (!*owned) return {};
  auto enabled = startup_task_enabled(ctx, kLegacyTaskName);
  if (!enabled) return std::unexpected(enabled.error());
  // A disabled older task is deleted without a replacement being registered here.
  if (*enabled) {
    auto exists = startup_task_exists(ctx, task_name_for(sid));
    if (!exists) return std::unexpected(exists.error());
    if (!*exists) {
      // Keep the older task when its replacement could not be registered: deleting it
      // now would switch start at logon off for this user.
      auto registered = register_startup_task(ctx, sid);
      if (!registered) return std::unexpected(registered.error());
    }
  }
  return delete_startup_task(ctx, kLegacyTaskName);
}

std::expected<void, std::string> apply_autostart_default(const Context& ctx) {
  auto dir = store::store_dir();
  if (!dir) return std::unexpected(dir.error());
  const std::filesystem::path marker = *dir / kDefaultMarker;
  // With the marker present nothing is registered, so a user who later switches autostart off
  // doesn't get it back at the next start. The marker is written last, so a failed registration is
  // tried again.
  if (std::error_code ec; std::filesystem::exists(marker, ec)) return {};
  {
    auto guard = AUTOSTART_LOCK.lock();
    if (!guard) return std::unexpected(std::string(kBusy));
    const std::string sid = platform::user_sid();
    auto exists = startup_task_exists(ctx, task_name_for(sid));
    if (!exists) return std::unexpected(exists.error());
    if (!*exists) {
      auto registered = register_startup_task(ctx, sid);
      if (!registered) return std::unexpected(registered.error());
    }
  }
  // A marker without its content must not count as done: a failed write leaves none.
  if (auto written = platform::write_file(marker, "1"); !written)
    return std::unexpected(system_error_text(written.error().error));
  return {};
}

std::expected<bool, std::string> set_autostart_blocking(bool on, const Context& ctx) {
  auto guard = AUTOSTART_LOCK.lock();
  if (!guard) return std::unexpected(std::string(kBusy));
  const std::string sid = platform::user_sid();
  // The user's own task is handled first: if registering it fails, the older task is still in
  // place.
  auto changed = on ? register_startup_task(ctx, sid) : delete_startup_task(ctx, task_name_for(sid));
  if (!changed) return std::unexpected(changed.error());
  auto legacy = legacy_task_owned_by(ctx, sid);
  if (!legacy) return std::unexpected(legacy.error());
  // The older task goes in both cases. Left after switching off, it would still start the program,
  // and autostart_enabled_blocking could still answer true.
  if (*legacy) {
    auto removed = delete_startup_task(ctx, kLegacyTaskName);
    if (!removed) return std::unexpected(removed.error());
  }
  return on;
}

std::expected<bool, std::string> autostart_enabled_blocking(const Context& ctx) {
  auto guard = AUTOSTART_LOCK.lock();
  if (!guard) return std::unexpected(std::string(kBusy));
  const std::string sid = platform::user_sid();
  auto own = startup_task_enabled(ctx, task_name_for(sid));
  if (!own) return std::unexpected(own.error());
  // The older task is consulted only if the user's own is absent or disabled.
  if (*own) return true;
  auto legacy = legacy_task_owned_by(ctx, sid);
  if (!legacy) return std::unexpected(legacy.error());
  if (!*legacy) return false;
  return startup_task_enabled(ctx, kLegacyTaskName);
}

std::vector<CommandDef> command_defs() {
  // Turns a result into a command answer. The handlers capture it by value because they outlive
  // this function.
  auto answer = [](std::expected<bool, std::string> r) -> CommandResult {
    if (!r) return std::unexpected(std::move(r.error()));
    return nlohmann::json(*r);
  };
  return {
      {.name = "set_autostart",
       .args = {{"on", ArgType::Boolean}},
       .blocking =
           [answer](const CommandArgs& a) { return answer(set_autostart_blocking(a.boolean("on"))); }},
      {.name = "autostart_enabled",
       .blocking = [answer](const CommandArgs&) { return answer(autostart_enabled_blocking()); }},
  };
}

// Failures are only logged, so they don't stop the program's start, and a failed migration doesn't
// keep the default from being tried.
void reconcile_autostart_at_start(const Context& ctx) {
  auto logger = spdlog::get("app_lib");
  if (!logger) logger = spdlog::default_logger();
  if (auto r = migrate_legacy_startup_task(ctx); !r) logger->warn("Autostart migration: " + r.error());
  if (auto r = apply_autostart_default(ctx); !r) logger->warn("Autostart default: " + r.error());
}

}  // namespace ovra::autostart
