#pragma once
// An open descriptor of the operating system (a file, a socket), owned: closed when its
// owner goes or is reset; moved, never copied.
#include <utility>

namespace ovra::platform {

class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes it (a failure to close is of no consequence to an owner that lets go).
  void reset();

 private:
  int fd_ = -1;
};

}  // namespace ovra::platform
