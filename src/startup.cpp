#include "startup.hpp"

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <thread>

#include "autostart.hpp"
#include "instance.hpp"
#include "logging.hpp"
#include "platform/system_error.hpp"
#include "platform/thread.hpp"
#include "shell/runtime.hpp"
#include "shell/shell.hpp"

namespace ovra {

bool has_autostart_flag(int argc, char** argv) {
  for (int i = 0; i < argc; ++i)
    if (argv[i] && std::strcmp(argv[i], "--autostart") == 0) return true;
  return false;
}

std::optional<ApplicationContext> build_app_context_on_own_thread() {
  constexpr std::size_t kStack = 8 * 1024 * 1024;
  std::optional<ApplicationContext> context;
  std::string panic;
  auto ran = platform::run_with_stack(kStack, "ovra-config", [&] {
    try {
      context.emplace(build_app_context(builtin_page_table()));
    } catch (const std::exception& e) {
      panic = e.what();
    } catch (...) {
      panic = "unknown exception";
    }
  });
  if (!ran) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n",
                 platform::system_error_text(ran.error()).c_str());
    return std::nullopt;
  }
  if (!context) {
    std::fprintf(stderr, "thread 'ovra-config' panicked: %s\n", panic.c_str());
    std::fprintf(stderr, "the generated application context panicked during creation\n");
  }
  return context;
}

void hide_main_window_definitions(ApplicationContext& context) {
  for (auto& def : context.config.windows)
    if (def.label == "main") def.visible = false;
}

std::expected<void, std::string> start_logging(const ApplicationContext& context) {
  auto folder = logging::log_folder(context.config.identifier);
  if (!folder) return std::unexpected(folder.error());
  if (auto logged = logging::install_logging(*folder, context.package.name); !logged) return logged;
  shell::route_toolkit_log();  // GLib, GTK and engine messages join the log from here on
  logging::route_spdlog_logger("app_lib");
  logging::route_spdlog_logger("app_lib::icon");
  return {};
}

void start_reveal_listener(const platform::RevealEvent& reveal,
                           std::function<void(const std::string& startup_token)> reveal_main_window) {
  auto queue = std::make_shared<RevealQueue>(
      [](std::function<void()> task) {
        if (!shell::main_loop_running()) return false;
        shell::post_to_main(std::move(task));
        return true;
      },
      std::move(reveal_main_window));
  spawn_reveal_listener(reveal, [queue](std::string token) { return queue->signal(std::move(token)); });
}

void start_autostart_worker() {
  std::thread([] { autostart::reconcile_autostart_at_start(); }).detach();
}

}  // namespace ovra
