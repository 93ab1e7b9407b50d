// The steps of start-up that main() puts in order: the start-at-logon flag, the
// application context built on a thread of its own, the logging set-up, the reveal
// listener and the autostart worker.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "config/app_context.hpp"
#include "platform/instance.hpp"

namespace ovra {

// True when the argument list holds the exact argument "--autostart" (any position,
// the program's own path included).
bool has_autostart_flag(int argc, char** argv);

// Builds the application context from the built-in page table on a thread named
// "ovra-config" with an 8 MiB stack, and waits for it. When the thread cannot be made or
// the building fails, the failure has been written on the standard error stream and
// nothing is returned (the process then ends with 101).
std::optional<ApplicationContext> build_app_context_on_own_thread();

// Start at logon: every window definition labelled "main" starts hidden.
void hide_main_window_definitions(ApplicationContext& context);

// The logging set-up: the log folder under the identifier's folder, the log files of the
// package name, then the GLib log and the service-link modules' loggers routed into it.
std::expected<void, std::string> start_logging(const ApplicationContext& context);

// Starts the detached reveal listener on `reveal` (which must outlive it). Each signal
// hands `reveal_main_window` to the main loop with the newest start-up token, one queued
// at a time; the listener ends once the main loop takes no more tasks.
void start_reveal_listener(const platform::RevealEvent& reveal,
                           std::function<void(const std::string& startup_token)> reveal_main_window);

// Starts the detached autostart worker: the legacy task's migration, then the default step.
void start_autostart_worker();

}  // namespace ovra
