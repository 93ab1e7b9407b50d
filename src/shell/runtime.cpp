#include "shell/runtime.hpp"

#include <glib.h>

#include <exception>
#include <memory>
#include <thread>

namespace ovra::shell {

BlockingPool& BlockingPool::instance() {
  // Never destroyed: detached workers may still wait on it while the process exits.
  static BlockingPool* pool = new BlockingPool();
  return *pool;
}

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds keep_alive)
    : max_threads_(max_threads), keep_alive_(keep_alive) {}

void BlockingPool::submit(std::function<void()> job) {
  std::unique_lock lock(mu_);
  queue_.push_back(std::move(job));
  if (idle_ >= queue_.size() || threads_ >= max_threads_) {
    cv_.notify_one();
    return;
  }
  ++threads_;
  lock.unlock();
  try {
    std::thread([this] { worker(); }).detach();
  } catch (...) {
    // No new thread: the queued job waits for a busy thread to come free.
    std::lock_guard relock(mu_);
    --threads_;
    if (threads_ == 0) throw;
  }
}

std::size_t BlockingPool::threads() const {
  std::lock_guard lock(mu_);
  return threads_;
}

std::size_t BlockingPool::idle() const {
  std::lock_guard lock(mu_);
  return idle_;
}

void BlockingPool::worker() {
  std::unique_lock lock(mu_);
  for (;;) {
    if (queue_.empty()) {
      ++idle_;
      bool woke = cv_.wait_for(lock, keep_alive_, [this] { return !queue_.empty(); });
      --idle_;
      if (!woke) {
        --threads_;
        return;
      }
    }
    auto job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    job();  // jobs catch their own exceptions (spawn_blocking)
    lock.lock();
  }
}

namespace {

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

void spawn_blocking(std::function<BlockingResult()> work, std::function<void(JoinOutcome)> done) {
  BlockingPool::instance().submit([work = std::move(work), done = std::move(done)]() mutable {
    JoinOutcome outcome;
    try {
      outcome = work();
    } catch (const std::exception& e) {
      outcome = std::unexpected(std::string("task panicked: ") + e.what());
    } catch (...) {
      outcome = std::unexpected(std::string("task panicked: unknown exception"));
    }
    post_to_main([done = std::move(done), outcome = std::move(outcome)]() mutable {
      done(std::move(outcome));
    });
  });
}

}  // namespace ovra::shell
