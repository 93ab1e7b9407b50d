/*
 * Connects the relay, icon, settings and autostart functions to the host. One call fills the
 * command table with small lambdas that pull named arguments out of CommandArgs and pass on the
 * result, and it stores the autostart worker as a start-up hook. Before that, it points two spdlog
 * loggers at one shared sink, which translates each record's level and forwards it to the host's
 * logging.
 */
#include "native_commands.hpp"

#include <memory>
#include <mutex>
#include <string>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "autostart.hpp"
#include "commands.hpp"
#include "fw/commands.hpp"
#include "icon/commands.hpp"
#include "icon/reveal.hpp"
#include "lib.hpp"
#include "logging.hpp"

namespace ovra {
namespace {

using nlohmann::json;

// Hands spdlog's records to the host's logging, with the logger's name as target. The
// host's logging does its own level filtering and locking.
class HostLogSink final : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    logging::Level level = logging::Level::Info;
    switch (msg.level) {
      case spdlog::level::trace: level = logging::Level::Trace; break;
      case spdlog::level::debug: level = logging::Level::Debug; break;
      case spdlog::level::info: level = logging::Level::Info; break;
      case spdlog::level::warn: level = logging::Level::Warn; break;
      case spdlog::level::err:
      case spdlog::level::critical: level = logging::Level::Error; break;
      // Reached by values that are no severity, such as spdlog's off; such a record is dropped.
      default: return;
    }
    if (!logging::enabled(level)) return;
    // The payload is the bare message, without spdlog's pattern (time, level). Both views borrow
    // from the record and carry explicit lengths, as spdlog's buffers need not end in a NUL.
    logging::write(level, std::string_view(msg.logger_name.data(), msg.logger_name.size()),
                   std::string_view(msg.payload.data(), msg.payload.size()));
  }
  void flush_() override {}
};

// Built on first use; the loggers share ownership of this one sink.
std::shared_ptr<HostLogSink> host_sink() {
  static auto sink = std::make_shared<HostLogSink>();
  return sink;
}

}  // namespace

void route_module_logger(std::string_view name) {
  const std::string n(name);
  auto logger = std::make_shared<spdlog::logger>(n, host_sink());
  // A new logger starts at info, so without this debug and trace records would never reach the
  // sink.
  logger->set_level(spdlog::level::trace);  // the host's filter decides
  // register_logger throws when the name is taken, so dropping it first lets a repeated call
  // replace the logger.
  spdlog::drop(n);
  if (n == "app_lib") {
    // Records of spdlog's default logger carry the crate's own target too.
    spdlog::set_default_logger(logger);
  } else {
    // Not needed in the other branch, where set_default_logger enters the logger in the registry
    // itself.
    spdlog::register_logger(logger);
  }
}

void register_service_link_commands() {
  // spdlog has no logger hierarchy: "app_lib::icon" inherits nothing from "app_lib", so each name
  // is routed separately.
  route_module_logger("app_lib");
  route_module_logger("app_lib::icon");

  // Relay and session commands.
  set_blocking_command("fw_call", [](const CommandArgs& a) { return fw::fw_call(a.str("method"), a.value("params")); });
  set_blocking_command("fw_available", [](const CommandArgs&) -> CommandResult { return json(fw::fw_available()); });
  set_blocking_command("fw_snapshot", [](const CommandArgs&) { return fw::query_firewall_overview(); });
  set_sync_command("fw_session_id", [] { return fw::fw_session_id(); });
  set_sync_command("fw_is_remote_session", []() -> CommandResult { return fw::fw_is_remote_session(); });

  // Icons, hashing, the settings store, the file manager and the firewall console.
  set_blocking_command(
      "app_icon", [](const CommandArgs& a) { return icon::app_icon(a.str("path")); },
      [](const CommandArgs& a) -> std::optional<CommandResult> {
        return icon::app_icon_immediate(a.str("path"));
      });
  set_blocking_command("file_sha256", [](const CommandArgs& a) { return icon::file_sha256(a.str("path")); });
  set_blocking_command("store_get", [](const CommandArgs& a) { return icon::store_get(a.str("key")); });
  set_blocking_command("store_set",
                       [](const CommandArgs& a) { return icon::store_set(a.str("key"), a.str("value")); });
  set_blocking_command(
      "reveal_in_explorer", [](const CommandArgs& a) { return icon::reveal_in_explorer(a.str("path")); },
      [](const CommandArgs& a) -> std::optional<CommandResult> {
        // A refusal becomes an error result here; a path that is not refused yields nullopt,
        // meaning no early answer.
        if (auto refused = icon::reveal_in_explorer_refusal(a.str("path"))) return CommandResult(std::unexpected(*refused));
        return std::nullopt;
      });
  set_blocking_command("open_windows_firewall", [](const CommandArgs&) { return icon::open_windows_firewall(); });

  // Start at logon.
  set_blocking_command("set_autostart", [](const CommandArgs& a) { return autostart::set_autostart(a.boolean("on")); });
  set_blocking_command("autostart_enabled", [](const CommandArgs&) { return autostart::autostart_enabled(); });

  // Only stores the worker; no reconciling happens during registration.
  startup_hooks().autostart_worker = [] { autostart::reconcile_autostart_at_start(); };
}

}  // namespace ovra
