// Process entry and the whole assembly of the desktop host, in start-up order: the
// instance gate, the application context, the start-at-logon marking, the shell with its
// plugins, setup step, close rule and command sets, then the event loop. Any uncaught
// exception prints its text on the standard error stream and ends the process with 101.
#include <cstdio>
#include <exception>
#include <string>
#include <variant>

#include "autostart.hpp"
#include "clipboard_grant.hpp"
#include "dispatch.hpp"
#include "fw/fw_commands.hpp"
#include "icon/icon_commands.hpp"
#include "instance.hpp"
#include "platform/process.hpp"
#include "platform/session.hpp"
#include "prompt/prompt.hpp"
#include "shell/shell.hpp"
#include "startup.hpp"
#include "tray.hpp"

namespace ovra {
namespace {

[[noreturn]] void on_terminate() {
  std::string text = "unknown exception";
  if (auto e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      text = ex.what();
    } catch (...) {
    }
  }
  std::fprintf(stderr, "Ovra ended on an uncaught exception: %s\n", text.c_str());
  platform::exit_now(101);
}

// The setup step, inside the event loop: logging, tray, reveal listener, hiding the main
// window at logon, autostart worker. A failure of logging or of the tray ends the step.
std::expected<void, std::string> setup_app(shell::Shell& app, const platform::RevealEvent& reveal,
                                           bool autostart) {
  if (auto logged = start_logging(app.context()); !logged) return logged;
  if (auto tray = build_tray(app); !tray) return tray;
  start_reveal_listener(reveal, [&app](const std::string& token) { reveal_main_window(app, token); });
  if (autostart) hide_main_window(app);
  start_autostart_worker();
  return {};
}

int run(int argc, char** argv) {
  const bool autostart = has_autostart_flag(argc, argv);

  // The instance gate, first of all. The first instance's guard lives until the process
  // ends (the reveal listener waits on its socket).
  auto gate = acquire_instance_guard(autostart, platform::session_id().value_or(0));
  if (auto* failure = std::get_if<InstanceFailure>(&gate)) {
    std::fprintf(stderr, "Ovra could not establish its session instance: %s\n", failure->text.c_str());
    return 0;
  }
  if (std::holds_alternative<OtherInstanceRuns>(gate)) return 0;
  auto* guard = new InstanceGuard(std::move(std::get<InstanceGuard>(gate)));

  // The application context, on a thread of its own; then the start-at-logon marking.
  auto context = build_app_context_on_own_thread();
  if (!context) return 101;
  if (autostart) hide_main_window_definitions(*context);

  // The shell, assembled in order: notification plugin, clipboard-grant plugin, setup
  // step, window-event handler, command dispatcher.
  shell::Shell app(std::move(*context));
  app.add_plugin("notification", nullptr);  // its view signal and commands live in the shell
  app.add_plugin("clipboard-grant", grant_clipboard_on_webview_ready);
  app.set_setup([guard, autostart](shell::Shell& s) { return setup_app(s, guard->reveal, autostart); });
  app.set_close_handler(on_main_window_event);
  const CommandTable commands(
      {fw::command_defs(), icon::command_defs(), autostart::command_defs(), prompt_command_defs(app)});
  app.set_command_handler(
      [&commands](CommandCall call) { return dispatch_command(commands, std::move(call)); });

  // The event loop; it ends the process itself.
  auto ran = app.run();
  if (!ran) {
    std::fprintf(stderr, "error while running the application: %s\n", ran.error().c_str());
    return 101;
  }
  drop_instance_guard(*guard);
  return 0;
}

}  // namespace
}  // namespace ovra

int main(int argc, char** argv) {
  std::set_terminate(ovra::on_terminate);
  try {
    return ovra::run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Ovra ended on an uncaught exception: %s\n", e.what());
    return 101;
  }
}
