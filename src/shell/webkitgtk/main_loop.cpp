// The road back to the main loop: GLib's default main context, which GTK's loop runs.
#include <glib.h>

#include <atomic>
#include <memory>

#include "shell/runtime.hpp"
#include "shell/webkitgtk/main_loop.hpp"

namespace ovra::shell {
namespace {

std::atomic<bool> g_loop_running{false};

gboolean run_posted(gpointer data) {
  std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(data));
  (*fn)();
  return G_SOURCE_REMOVE;
}

}  // namespace

void post_to_main(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  g_main_context_invoke(nullptr, run_posted, boxed);
}

bool main_loop_running() { return g_loop_running.load(); }

namespace webkitgtk {

void set_main_loop_running(bool running) { g_loop_running = running; }

}  // namespace webkitgtk
}  // namespace ovra::shell
