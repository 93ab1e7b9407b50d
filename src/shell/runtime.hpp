// The task runtime: pools of blocking threads that grow while every thread is busy and
// whose idle threads retire, plus the road back to the main loop (which the engine
// implements, shell/webkitgtk/main_loop.cpp).
//
// Service calls and local work do not share a limit. Service calls (which wait for the
// service, at most for the exchange's time limit) run on a bounded pool of their own that
// refuses a call at once when it is full; store writes, icons, hashes and the other local
// commands run on the local pool, which a silent service can therefore never fill. Work
// marked to finish before exit (store writes) is waited for when the main loop has ended.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "commands.hpp"

namespace ovra::shell {

class BlockingPool {
 public:
  // What a full pool does with one more job: keep it until a thread is free, or refuse it.
  enum class WhenFull { Queue, Refuse };
  static constexpr std::chrono::seconds kKeepAlive{10};

  BlockingPool(std::size_t max_jobs, WhenFull when_full, std::chrono::milliseconds keep_alive = kKeepAlive);
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Runs `job` on an idle thread, or on a new one when none is idle. At `max_jobs` jobs in
  // progress (running or waiting) a Queue pool keeps the job for the next free thread and a
  // Refuse pool returns false without taking it.
  bool submit(std::function<void()> job);

  std::size_t threads() const;
  std::size_t idle() const;
  std::size_t max_jobs() const { return max_jobs_; }

 private:
  void worker();

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  std::size_t jobs_ = 0;  // taken and not yet finished
  const std::size_t max_jobs_;
  const WhenFull when_full_;
  const std::chrono::milliseconds keep_alive_;
};

// The process's pools (created on first use, living as long as the process).
inline constexpr std::size_t kLocalThreads = 512;
inline constexpr std::size_t kServiceCalls = 256;
BlockingPool& local_pool();    // Queue at kLocalThreads
BlockingPool& service_pool();  // Refuse at kServiceCalls

// Runs `fn` on the main loop: at once when called on the main thread, otherwise queued
// to it.
void post_to_main(std::function<void()> fn);

// True while the main loop runs and takes tasks (from the start of the loop until the
// shell's exit()); readable from any thread.
bool main_loop_running();

// Outcome of a blocking part: its own result, or the runtime's failure text when it
// did not finish normally (it threw).
using BlockingResult = std::expected<nlohmann::json, std::string>;
using JoinOutcome = std::expected<BlockingResult, std::string>;

// Runs `work` on the lane's pool and hands its outcome to `done` on the main loop.
// Returns false (and runs nothing) only when the service pool is full.
bool spawn_blocking(std::function<BlockingResult()> work, std::function<void(JoinOutcome)> done,
                    Lane lane = Lane::Local);

// The text a service call gets when the service pool is full.
std::string service_busy_text();

// Waits until every LocalFinishOnExit job taken so far has run, or `limit` has passed.
// Returns true when none is left. Called once the main loop has ended.
bool wait_for_work_to_finish(std::chrono::milliseconds limit);

}  // namespace ovra::shell
