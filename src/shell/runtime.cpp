#include "shell/runtime.hpp"

#include <exception>
#include <memory>
#include <thread>

namespace ovra::shell {

// Never destroyed: detached workers may still wait on them while the process exits.
BlockingPool& local_pool() {
  static BlockingPool* pool = new BlockingPool(kLocalThreads, BlockingPool::WhenFull::Queue);
  return *pool;
}

BlockingPool& service_pool() {
  static BlockingPool* pool = new BlockingPool(kServiceCalls, BlockingPool::WhenFull::Refuse);
  return *pool;
}

BlockingPool::BlockingPool(std::size_t max_jobs, WhenFull when_full, std::chrono::milliseconds keep_alive)
    : max_jobs_(max_jobs), when_full_(when_full), keep_alive_(keep_alive) {}

bool BlockingPool::submit(std::function<void()> job) {
  std::unique_lock lock(mu_);
  // Jobs in progress: the ones running and the ones waiting for a thread.
  if (when_full_ == WhenFull::Refuse && jobs_ >= max_jobs_) return false;
  ++jobs_;
  queue_.push_back(std::move(job));
  if (idle_ >= queue_.size() || threads_ >= max_jobs_) {
    cv_.notify_one();
    return true;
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
  return true;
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
    --jobs_;
  }
}

namespace {

// Jobs of the LocalFinishOnExit lane that have been taken and have not yet run.
struct Unfinished {
  std::mutex mu;
  std::condition_variable cv;
  std::size_t count = 0;
};

Unfinished& unfinished() {
  static Unfinished* u = new Unfinished();  // used by pool threads until the process ends
  return *u;
}

}  // namespace

std::string service_busy_text() {
  return "service busy: " + std::to_string(kServiceCalls) + " calls are already waiting for the service";
}

bool spawn_blocking(std::function<BlockingResult()> work, std::function<void(JoinOutcome)> done, Lane lane) {
  const bool tracked = lane == Lane::LocalFinishOnExit;
  auto job = [work = std::move(work), done = std::move(done), tracked]() mutable {
    JoinOutcome outcome;
    try {
      outcome = work();
    } catch (const std::exception& e) {
      outcome = std::unexpected(std::string("task panicked: ") + e.what());
    } catch (...) {
      outcome = std::unexpected(std::string("task panicked: unknown exception"));
    }
    if (tracked) {
      auto& u = unfinished();
      std::lock_guard lock(u.mu);
      --u.count;
      u.cv.notify_all();
    }
    post_to_main(
        [done = std::move(done), outcome = std::move(outcome)]() mutable { done(std::move(outcome)); });
  };
  if (lane == Lane::Service) return service_pool().submit(std::move(job));
  if (!tracked) return local_pool().submit(std::move(job));
  auto& u = unfinished();
  {
    std::lock_guard lock(u.mu);
    ++u.count;
  }
  try {
    return local_pool().submit(std::move(job));
  } catch (...) {
    std::lock_guard lock(u.mu);
    --u.count;
    throw;
  }
}

bool wait_for_work_to_finish(std::chrono::milliseconds limit) {
  auto& u = unfinished();
  std::unique_lock lock(u.mu);
  return u.cv.wait_for(lock, limit, [&u] { return u.count == 0; });
}

}  // namespace ovra::shell
