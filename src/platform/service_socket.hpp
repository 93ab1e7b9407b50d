#pragma once
// The local connection to the firewall service: one stream connection per request.
// Each side ends its one message by shutting down its write half; there is no length
// prefix and no terminator. Opening checks the credentials of the listening peer: only a
// service run by root or by the calling user is spoken to.
//
// Nothing here waits without a bound: opening never waits for a service whose queue of
// connections is full (it fails at once, as a busy pipe does), and every write and read
// ends at the caller's deadline with ETIMEDOUT.
#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "platform/descriptor.hpp"

namespace ovra::platform {

// The service socket path: "$OVRA_RUN_DIR/FirewallService", with "/run/ovra" when the
// variable is unset or empty.
std::string service_socket_path();

class ServiceSocket {
 public:
  using Deadline = std::chrono::steady_clock::time_point;

  // Connects to the socket at path and checks the peer's credentials. The error is the
  // cause alone (a system error text, or the refused peer), without the path. A service
  // whose queue of connections is full fails at once (EAGAIN's text).
  static std::expected<ServiceSocket, std::string> open(const std::string& path, Deadline deadline);

  // Writes all bytes (repeating short and interrupted writes) and then ends the message
  // by shutting down the write half. The error is the errno of the failing call, or
  // ETIMEDOUT when the deadline passed first.
  std::expected<void, int> write_message(std::string_view bytes, Deadline deadline);

  // Reads up to n bytes; 0 means the peer has ended its message. Interrupted reads are
  // repeated here. The error is the errno of the failing read, or ETIMEDOUT when the
  // deadline passed before any byte came.
  std::expected<std::size_t, int> read_some(char* buf, std::size_t n, Deadline deadline);

  void close() { fd_.reset(); }

 private:
  explicit ServiceSocket(int fd) : fd_(fd) {}
  Descriptor fd_;
};

}  // namespace ovra::platform
