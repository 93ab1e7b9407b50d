// The service-link commands wired into the dispatcher's table: the relay and session
// commands (fw/), icons, hashing, the settings store, start at logon, the file manager
// and the firewall console (icon/, autostart).
#pragma once

#include <string_view>

namespace ovra {

// Fills the slots of the thirteen service-link commands, the start-up autostart worker
// hook, and routes the log records of these modules (spdlog loggers "app_lib" and
// "app_lib::icon") into the host's logging. Call once in main() before run().
void register_service_link_commands();

// Makes the spdlog logger `name` write its records into the host's logging with `name`
// as the record's target (used by register_service_link_commands).
void route_module_logger(std::string_view name);

}  // namespace ovra
