#pragma once
// A fault-injecting file double for the host's write paths (the log files, the settings
// store): it stands in front of the real write of the real file and follows a script,
// one step per write call. A step of N >= 0 lets at most N bytes through; a step of -1
// fails the write with `error` (the disk is full, by default). Once the script is used
// up, writes go through whole.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "platform/files.hpp"

namespace ovra::test {

class FaultyWrites {
 public:
  static constexpr long kFail = -1;

  // Replaces what is left of the script.
  void script(std::vector<long> steps, int error = ENOSPC) {
    state_->steps.assign(steps.begin(), steps.end());
    state_->error = error;
  }
  // How many write calls went through the double so far.
  std::size_t calls() const { return state_->calls; }

  // The write call to hand to the code under test.
  platform::WriteCall call() const {
    return [state = state_](int fd, const char* data, std::size_t size) -> std::int64_t {
      ++state->calls;
      if (state->steps.empty()) return platform::system_write()(fd, data, size);
      const long step = state->steps.front();
      state->steps.pop_front();
      if (step < 0) {
        errno = state->error;
        return -1;
      }
      return platform::system_write()(fd, data, std::min<std::size_t>(size, static_cast<std::size_t>(step)));
    };
  }

 private:
  struct State {
    std::deque<long> steps;
    int error = ENOSPC;
    std::size_t calls = 0;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace ovra::test
