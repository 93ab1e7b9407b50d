// The task runtime: a pool of blocking threads that grows while every thread is busy
// (up to a high cap) and whose idle threads retire, plus the road back to the main loop.
// A service that never answers holds one thread per call and starves nobody else.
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

namespace ovra::shell {

class BlockingPool {
 public:
  static constexpr std::size_t kMaxThreads = 512;
  static constexpr std::chrono::seconds kKeepAlive{10};

  // The process-wide pool (created on first use, lives as long as the process).
  static BlockingPool& instance();

  explicit BlockingPool(std::size_t max_threads = kMaxThreads,
                        std::chrono::milliseconds keep_alive = kKeepAlive);
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Runs `job` on an idle thread, or on a new one when none is idle (below the cap;
  // at the cap it waits in order for the next free thread).
  void submit(std::function<void()> job);

  std::size_t threads() const;
  std::size_t idle() const;

 private:
  void worker();

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  const std::size_t max_threads_;
  const std::chrono::milliseconds keep_alive_;
};

// Runs `fn` on the main loop's context (g_main_context_invoke on the default context):
// at once when called on the main thread, otherwise queued to it.
void post_to_main(std::function<void()> fn);

// Outcome of a blocking part: its own result, or the runtime's failure text when it
// did not finish normally (it threw).
using BlockingResult = std::expected<nlohmann::json, std::string>;
using JoinOutcome = std::expected<BlockingResult, std::string>;

// Runs `work` on the blocking pool and hands its outcome to `done` on the main loop.
void spawn_blocking(std::function<BlockingResult()> work, std::function<void(JoinOutcome)> done);

}  // namespace ovra::shell
