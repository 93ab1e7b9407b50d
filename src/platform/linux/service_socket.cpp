#include "platform/service_socket.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/system_error.hpp"

namespace ovra::platform {

namespace {

// Waits until fd is ready for `events` or the deadline passes: 0, ETIMEDOUT, or the
// errno of a failing poll.
int wait_ready(int fd, short events, ServiceSocket::Deadline deadline) {
  for (;;) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return ETIMEDOUT;
    // Rounded up, so that a wait never ends just before the deadline.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    pollfd p{fd, events, 0};
    int rc = ::poll(&p, 1, static_cast<int>(std::min<long long>(ms, 60'000)));
    if (rc > 0) return 0;
    if (rc < 0 && errno != EINTR) return errno;
  }
}

}  // namespace

std::string service_socket_path() {
  const char* dir = std::getenv("OVRA_RUN_DIR");
  std::string base = (dir != nullptr && *dir != '\0') ? dir : "/run/ovra";
  return base + "/FirewallService";
}

std::expected<ServiceSocket, std::string> ServiceSocket::open(const std::string& path, Deadline deadline) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path || path.find('\0') != std::string::npos)
    return std::unexpected(system_error_text(ENAMETOOLONG));
  std::memcpy(addr.sun_path, path.data(), path.size());

  // Non-blocking from the start: a service whose queue of connections is full makes
  // connect fail at once with EAGAIN instead of waiting for room.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::unexpected(system_error_text(errno));
  ServiceSocket sock(fd);
  int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  if (rc < 0 && (errno == EINPROGRESS || errno == EINTR)) {
    // Not seen on local sockets, but the connection then completes in the background.
    if (int waited = wait_ready(fd, POLLOUT, deadline); waited != 0)
      return std::unexpected(system_error_text(waited));
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0) err = errno;
    if (err != 0) return std::unexpected(system_error_text(err));
  } else if (rc < 0) {
    return std::unexpected(system_error_text(errno));
  }

  // Only a service run by root or by this user may receive our requests and answer them.
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) < 0)
    return std::unexpected(system_error_text(errno));
  const uid_t me = ::getuid();
  if (cred.uid != 0 && cred.uid != me)
    return std::unexpected("the service is run by uid " + std::to_string(cred.uid) +
                           ", not by root or this user (uid " + std::to_string(me) + ")");
  return sock;
}

std::expected<void, int> ServiceSocket::write_message(std::string_view bytes, Deadline deadline) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL: a service that went away gives EPIPE, not a SIGPIPE for the host.
    ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (int waited = wait_ready(fd_.get(), POLLOUT, deadline); waited != 0)
          return std::unexpected(waited);
        continue;
      }
      return std::unexpected(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::shutdown(fd_.get(), SHUT_WR) < 0) return std::unexpected(errno);
  return {};
}

std::expected<std::size_t, int> ServiceSocket::read_some(char* buf, std::size_t n, Deadline deadline) {
  for (;;) {
    ssize_t got = ::read(fd_.get(), buf, n);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(errno);
    if (int waited = wait_ready(fd_.get(), POLLIN, deadline); waited != 0) return std::unexpected(waited);
  }
}

}  // namespace ovra::platform
