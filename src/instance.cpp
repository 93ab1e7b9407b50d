/*
 * Lets one instance run per session and carries the signals of later starts to the running one.
 * acquire_instance_guard takes the lock first and creates the reveal event only as its holder; a
 * start that finds the lock held signals that event instead. In the running instance a detached
 * thread waits on the event and passes tokens on, and RevealQueue merges them into single
 * main-loop tasks.
 */
#include "instance.hpp"

#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "platform/session.hpp"

namespace ovra {
namespace {

constexpr std::string_view kLockName = "pro.kelv.ovra.ui.instance.";
constexpr std::string_view kRevealName = "pro.kelv.ovra.ui.reveal.";

}  // namespace

InstanceOutcome acquire_instance_guard(bool autostart, std::uint32_t session_id) {
  auto folder = platform::runtime_folder();
  if (!folder) return InstanceFailure{folder.error()};
  const std::string sid = std::to_string(session_id);
  const auto lock_path = *folder / (std::string(kLockName) + sid);
  const auto reveal_path = *folder / (std::string(kRevealName) + sid);

  InstanceGuard guard;
  auto locked = platform::InstanceLock::try_acquire(lock_path, guard.lock);
  if (!locked) return InstanceFailure{locked.error()};
  if (*locked == platform::InstanceLock::Outcome::held_elsewhere) {
    // The running instance shows its own window when signalled; a start at
    // logon (the instance may have been started by the user already) stays quiet.
    if (!autostart) platform::RevealEvent::signal(reveal_path, platform::launch_startup_token());
    return OtherInstanceRuns{};
  }
  auto reveal = platform::RevealEvent::create(reveal_path);
  if (!reveal) {
    // Without its reveal event this start fails, so it gives the lock back for a later start to
    // take.
    guard.lock.release();
    return InstanceFailure{reveal.error()};
  }
  guard.reveal = std::move(*reveal);
  return guard;
}

void drop_instance_guard(InstanceGuard& guard) {
  // The lock goes last, so no new instance passes the gate while this one still has its reveal
  // event open.
  guard.reveal.close();
  guard.lock.release();
}

void reveal_watcher_thread(const platform::RevealEvent& reveal, const PostReveal& post_reveal) {
  for (;;) {
    std::string token;
    switch (reveal.wait(1000, &token)) {
      case platform::RevealEvent::Wait::timed_out:
        continue;
      case platform::RevealEvent::Wait::signalled:
        if (!post_reveal(std::move(token))) return;
        continue;
      case platform::RevealEvent::Wait::failed:
        return;
    }
  }
}

void spawn_reveal_listener(const platform::RevealEvent& reveal, PostReveal post_reveal) {
  const platform::RevealEvent* ev = &reveal;
  std::thread([ev, post = std::move(post_reveal)] { reveal_watcher_thread(*ev, post); }).detach();
}

// Shared with the posted task, which can therefore still run after the RevealQueue is destroyed.
struct RevealQueue::State {
  Post post;
  Reveal reveal;
  std::mutex mu;
  bool queued = false;
  std::string token;
};

RevealQueue::RevealQueue(Post post, Reveal reveal) : state_(std::make_shared<State>()) {
  state_->post = std::move(post);
  state_->reveal = std::move(reveal);
}

bool RevealQueue::signal(std::string startup_token) {
  {
    std::lock_guard lock(state_->mu);
    // A signal without a token (an older version's one byte) keeps the token of
    // one that came with it.
    if (!startup_token.empty()) state_->token = std::move(startup_token);
    if (state_->queued) return true;  // coalesced into the reveal already queued
    state_->queued = true;
  }
  // Posted with the mutex released, because the task locks it too and the main loop may start it
  // at once.
  const bool posted = state_->post([state = state_] {
    std::string token;
    {
      std::lock_guard lock(state->mu);
      // Cleared before the reveal runs, so a signal arriving meanwhile queues another. Signals "a"
      // and "b" before this point give one reveal with "b".
      state->queued = false;
      token = std::exchange(state->token, {});
    }
    state->reveal(token);
  });
  if (!posted) {
    std::lock_guard lock(state_->mu);
    // Nothing is queued after a failed post; left set, the flag would make later signals report
    // success without posting.
    state_->queued = false;
  }
  return posted;
}

}  // namespace ovra
