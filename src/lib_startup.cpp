// Start-up: instance gate, application context on its own 8 MiB thread, the start-at-logon
// flag, the shell assembled in its fixed order, then the setup step inside the loop.
#include <pthread.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <thread>

#include "config/app_context.hpp"
#include "lib.hpp"
#include "logging.hpp"
#include "shell/app.hpp"

namespace ovra {

StartupHooks& startup_hooks() {
  static StartupHooks hooks;
  return hooks;
}

bool has_autostart_flag(int argc, char** argv) {
  for (int i = 0; i < argc; ++i)
    if (argv[i] && std::strcmp(argv[i], "--autostart") == 0) return true;
  return false;
}

namespace {

struct ConfigThread {
  std::optional<ApplicationContext> context;
  std::string panic;
};

void* build_context_thread(void* data) {
  auto* out = static_cast<ConfigThread*>(data);
  pthread_setname_np(pthread_self(), "ovra-config");
  try {
    out->context.emplace(build_app_context(builtin_page_table()));
  } catch (const std::exception& e) {
    out->panic = e.what();
  } catch (...) {
    out->panic = "unknown exception";
  }
  return nullptr;
}

// The setup step: logging, tray, reveal listener, hiding at logon, autostart worker.
std::expected<void, std::string> setup_app(shell::Shell& shell, bool autostart) {
  const auto& ctx = shell.context();
  auto folder = logging::log_folder(ctx.config.identifier);
  if (!folder) return std::unexpected(folder.error());
  auto logged = logging::install_logging(*folder, ctx.package.name);
  if (!logged) return logged;
  logging::route_glib_messages();  // GLib, GTK and engine messages join the log from here on
  auto& hooks = startup_hooks();
  if (hooks.build_tray) {
    auto tray = hooks.build_tray();
    if (!tray) return tray;
  }
  if (hooks.reveal_listener) std::thread(hooks.reveal_listener).detach();
  if (autostart && hooks.hide_main_window) hooks.hide_main_window();
  if (hooks.autostart_worker) std::thread(hooks.autostart_worker).detach();
  return {};
}

}  // namespace

int run(int argc, char** argv) {
  auto& hooks = startup_hooks();
  // 1. Instance gate.
  if (hooks.acquire_instance) {
    auto gate = hooks.acquire_instance(has_autostart_flag(argc, argv));
    if (gate.gate == StartupHooks::Gate::Failed) {
      std::fprintf(stderr, "Ovra could not establish its session instance: %s\n", gate.error.c_str());
      return 0;
    }
    if (gate.gate == StartupHooks::Gate::Other) return 0;
  }

  // 2. Application context on its own thread with an 8 MiB stack; the main thread waits.
  ConfigThread result;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  int err = pthread_create(&thread, &attr, build_context_thread, &result);
  pthread_attr_destroy(&attr);
  if (err != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s (errno %d)\n", std::strerror(err), err);
    return 101;
  }
  pthread_join(thread, nullptr);
  if (!result.context) {
    std::fprintf(stderr, "thread 'ovra-config' panicked: %s\n", result.panic.c_str());
    std::fprintf(stderr, "the generated application context panicked during creation\n");
    return 101;
  }
  ApplicationContext ctx = std::move(*result.context);

  // 3. Start at logon: every "main" definition starts hidden.
  const bool autostart = has_autostart_flag(argc, argv);
  if (autostart)
    for (auto& def : ctx.config.windows)
      if (def.label == "main") def.visible = false;

  // 4. The shell, assembled in order: notification plugin, clipboard-grant plugin,
  //    setup step, window-event handler, command dispatcher.
  shell::Shell app(std::move(ctx));
  app.add_plugin("notification", nullptr);  // its view signal and commands live in the shell
  if (hooks.clipboard_grant) app.add_plugin("clipboard-grant", hooks.clipboard_grant);
  app.set_setup([autostart](shell::Shell& s) { return setup_app(s, autostart); });
  if (hooks.on_close_requested) app.set_close_handler(hooks.on_close_requested);
  app.set_command_handler([](CommandCall call) { return dispatch_command(std::move(call)); });

  // 5. Run; the loop ends the process itself.
  auto ran = app.run();
  if (!ran) {
    std::fprintf(stderr, "error while running the application: %s\n", ran.error().c_str());
    return 101;
  }
  if (hooks.release_instance) hooks.release_instance();
  return 0;
}

}  // namespace ovra
