// The single-instance gate of the desktop host and the reveal listener.
//
// The gate runs first of all at start-up. The first start in a session holds
// the instance lock and the reveal socket until it ends; a later start signals
// the reveal socket (unless it is a start at logon) and ends with exit code 0.
#pragma once

#include "platform/instance.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>

namespace ovra {

// What the first instance holds for the rest of its life.
struct InstanceGuard {
  platform::InstanceLock lock;
  platform::RevealEvent reveal;
};

struct OtherInstanceRuns {};

// The failure text, printed after "Ovra could not establish its session instance: ".
struct InstanceFailure {
  std::string text;
};

using InstanceOutcome = std::variant<InstanceGuard, OtherInstanceRuns, InstanceFailure>;

// The gate. `session_id` names the lock and the socket (0 when the session id
// cannot be read). A start without "--autostart" (`autostart` false) that finds
// another instance signals it; a start at logon never does.
InstanceOutcome acquire_instance_guard(bool autostart, std::uint32_t session_id);

// Releases the reveal socket, then the lock.
void drop_instance_guard(InstanceGuard& guard);

// Starts the detached reveal listener. It waits on the reveal socket in 1000 ms
// slices; for each wait that saw a signal it calls `post_reveal` with the newest
// start-up token (empty for none), which must hand the reveal to the main loop and
// return false once the main loop no longer takes tasks. The listener ends then, or
// when a wait fails. It never closes the socket: the guard owns it and must outlive
// the listener (the guard lives until exit).
using PostReveal = std::function<bool(std::string startup_token)>;
void spawn_reveal_listener(const platform::RevealEvent& reveal, PostReveal post_reveal);

// The listener's body, on the calling thread: returns when a wait fails or
// `post_reveal` returns false.
void reveal_watcher_thread(const platform::RevealEvent& reveal, const PostReveal& post_reveal);

// Hands the listener's reveals to the main loop with at most one queued at a time, so a
// flood of signals costs the main loop one reveal per pass and never a backlog: a
// signal that comes while a reveal is queued only gives it the newer token; one that
// comes after the queued reveal has started queues the next.
class RevealQueue {
 public:
  // Hands a task to the main loop; false once the loop takes no more.
  using Post = std::function<bool(std::function<void()> task)>;
  // The reveal itself, run on the main loop with the newest token of its signals.
  using Reveal = std::function<void(const std::string& startup_token)>;

  RevealQueue(Post post, Reveal reveal);
  // The listener's post_reveal: false when a needed post failed.
  bool signal(std::string startup_token);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace ovra
