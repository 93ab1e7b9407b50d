#pragma once
// Waiting in tests without fixed sleeps: wait_until polls a condition until it holds or a
// time-out passes; still_after checks that a condition keeps holding for a while (that
// something does not happen). Both run the default GLib main context's pending events
// between checks, so answers posted to the main loop arrive while they wait.
#include <glib.h>

#include <chrono>
#include <functional>
#include <thread>

namespace ovra::test {

using namespace std::chrono_literals;

inline void run_pending_main_loop_events() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// True as soon as `pred` holds; false when it still does not after `timeout`.
inline bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 10s) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    run_pending_main_loop_events();
    if (pred()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(1ms);
  }
}

// True when `pred` holds at every check for the whole of `period`; false at the first
// check where it does not.
inline bool still_after(const std::function<bool()>& pred, std::chrono::milliseconds period) {
  const auto until = std::chrono::steady_clock::now() + period;
  for (;;) {
    run_pending_main_loop_events();
    if (!pred()) return false;
    if (std::chrono::steady_clock::now() >= until) return true;
    std::this_thread::sleep_for(1ms);
  }
}

}  // namespace ovra::test
