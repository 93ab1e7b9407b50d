#pragma once
// A process-wide lock with a "poisoned" flag: when a holder leaves its critical section
// by an exception, the lock is marked poisoned and every later try reports it, so the
// guarded operation can answer with its own fixed text for the rest of the process's
// life. It never ends the process.
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>

namespace ovra::platform {

class PoisonMutex {
 public:
  class Guard {
   public:
    explicit Guard(PoisonMutex& m) : m_(&m), lock_(m.mutex_), exceptions_(std::uncaught_exceptions()) {}
    Guard(Guard&& other) noexcept = default;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
      if (m_ != nullptr && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_)
        m_->poisoned_.store(true);
    }

   private:
    PoisonMutex* m_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  // Waits for the lock (no time-out). Nothing when the lock is poisoned; the lock is
  // then not held.
  std::optional<Guard> lock() {
    std::optional<Guard> g(std::in_place, *this);
    if (poisoned_.load()) return std::nullopt;
    return g;
  }

  bool poisoned() const { return poisoned_.load(); }
  // Marks the lock poisoned (as a holder's failure would); tests use it.
  void poison() { poisoned_.store(true); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
};

}  // namespace ovra::platform
