/*
 * Lets one process hold a lock file and lets a later start ask that process to show itself. The
 * holder binds a Unix datagram socket and polls it; the later start sends a byte 1, followed by
 * its start-up token if that is valid. Only datagrams whose credentials show the same user count.
 * Creating the socket unlinks whatever has its path, so it belongs after the lock is won: done
 * earlier, it would cut off a running instance.
 */
#include "platform/instance.hpp"

#include "platform/system_error.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace ovra::platform {
namespace {

// The path must leave room for its closing NUL: with Linux's 108-byte sun_path, 107 bytes fit and
// 108 are refused, not cut.
bool fill_address(const std::filesystem::path& path, sockaddr_un& addr, socklen_t& len) {
  const std::string& s = path.native();
  if (s.size() >= sizeof addr.sun_path) return false;
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, s.data(), s.size());
  // Counts the fields before the path, the path and its NUL, which the memset above has already
  // put there.
  len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + s.size() + 1);
  return true;
}

}  // namespace

// Takes XDG_RUNTIME_DIR as given when it is set and not empty. Otherwise user 1000 gets
// /tmp/ovra-run-1000, created here or reused if it passes the checks below.
std::expected<std::filesystem::path, std::string> runtime_folder() {
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg) return std::filesystem::path(xdg);
  const uid_t uid = getuid();
  std::filesystem::path dir = "/tmp/ovra-run-" + std::to_string(uid);
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected("cannot create " + dir.string() + ": " + system_error_text(errno));
  // lstat does not follow a symbolic link, so a link at this name fails the folder check instead
  // of leading elsewhere.
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0)
    return std::unexpected("cannot open " + dir.string() + ": " + system_error_text(errno));
  // Another user could have made the folder first in the shared /tmp: refuse it.
  if (!S_ISDIR(st.st_mode) || st.st_uid != uid || (st.st_mode & 0077) != 0)
    return std::unexpected(dir.string() + " is not a private folder of this user");
  return dir;
}

// A lock held by another process is an ordinary outcome, not an error, and leaves out unchanged.
// The lock lasts while the descriptor stored in out stays open.
std::expected<InstanceLock::Outcome, std::string> InstanceLock::try_acquire(const std::filesystem::path& file,
                                                                            InstanceLock& out) {
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(system_error_text(errno));
  int rc;
  do rc = flock(fd, LOCK_EX | LOCK_NB);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return Outcome::held_elsewhere;
    return std::unexpected(system_error_text(err));
  }
  out.release();
  out.fd_ = Descriptor(fd);
  return Outcome::acquired;
}

std::expected<RevealEvent, std::string> RevealEvent::create(const std::filesystem::path& socket_path) {
  sockaddr_un addr{};
  socklen_t len = 0;
  if (!fill_address(socket_path, addr, len)) return std::unexpected(system_error_text(ENAMETOOLONG));
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(system_error_text(errno));
  const int on = 1;
  // With SO_PASSCRED every datagram carries its sender's credentials.
  if (setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(system_error_text(err));
  }
  ::unlink(socket_path.c_str());  // a stale socket of an instance that died
  // The mask makes the socket file private from the moment bind creates it. It applies to the
  // whole process, so the old one is put back at once.
  const mode_t old = umask(0077);
  const int rc = bind(fd, reinterpret_cast<const sockaddr*>(&addr), len);
  umask(old);
  if (rc != 0) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(system_error_text(err));
  }
  RevealEvent ev;
  ev.fd_ = Descriptor(fd);
  ev.path_ = socket_path;
  return ev;
}

// Accepts printable ASCII without spaces. Bytes from 0x80 up fail whether char is signed
// (negative, so below 0x21) or unsigned (above 0x7e).
bool valid_startup_token(std::string_view token) {
  if (token.empty() || token.size() > kMaxStartupToken) return false;
  for (char c : token)
    if (c < 0x21 || c > 0x7e) return false;
  return true;
}

// True means the datagram was queued whole, not that the instance has acted on it. With nobody
// listening or a full queue the result is false, without waiting.
bool RevealEvent::signal(const std::filesystem::path& socket_path, std::string_view startup_token) {
  sockaddr_un addr{};
  socklen_t len = 0;
  if (!fill_address(socket_path, addr, len)) return false;
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // The leading byte keeps a message without a token from being empty; "abc" makes 4 bytes.
  std::string message(1, '\x01');
  if (valid_startup_token(startup_token)) message += startup_token;
  ssize_t n;
  do
    n = sendto(fd, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
               reinterpret_cast<const sockaddr*>(&addr), len);
  while (n < 0 && errno == EINTR);
  ::close(fd);
  return n == static_cast<ssize_t>(message.size());
}

// Waits for a first datagram, then drains the queue, so several waiting reveals give one signalled
// and the last valid token wins. An interrupted poll, or datagrams from other users only, gives
// timed_out, so a caller can simply wait again.
RevealEvent::Wait RevealEvent::wait(int timeout_ms, std::string* startup_token) const {
  if (startup_token) startup_token->clear();
  if (!fd_.valid()) return Wait::failed;
  pollfd p{fd_.get(), POLLIN, 0};
  const int rc = poll(&p, 1, timeout_ms);
  if (rc == 0) return Wait::timed_out;
  if (rc < 0) return errno == EINTR ? Wait::timed_out : Wait::failed;
  if (p.revents & (POLLERR | POLLNVAL)) return Wait::failed;

  bool from_us = false;
  const uid_t me = getuid();
  // The bound keeps a steady stream of datagrams from holding the loop; any left over make the
  // next poll return at once.
  for (int read = 0; read < kMaxDrain; ++read) {
    // Holds the byte 1 and the longest token; a longer datagram is cut and marked MSG_TRUNC.
    char data[1 + kMaxStartupToken];
    iovec iov{data, sizeof data};
    // Room for the credentials and a few descriptors: a sender may attach
    // descriptors, which are closed at once (and never survive an exec).
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(8 * sizeof(int))];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t n = recvmsg(fd_.get(), &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;  // EAGAIN: drained
    }
    bool sender_is_us = false;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
        ucred cred{};
        std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
        if (cred.uid == me) sender_is_us = true;
      } else if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
        // cmsg_len includes the header, so that is taken off first: three 4-byte descriptors leave
        // 12 bytes, hence 3.
        const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t k = 0; k < count; ++k) {
          int passed = -1;
          std::memcpy(&passed, CMSG_DATA(c) + k * sizeof(int), sizeof passed);
          ::close(passed);
        }
      }
    }
    // Tested only after the control loop, so that descriptors from other users are closed too.
    if (!sender_is_us) continue;
    from_us = true;
    // The token rides behind the byte 1; a cut or malformed one is left out, the
    // reveal still counts.
    const std::string_view token(data + 1, n > 1 ? static_cast<std::size_t>(n) - 1 : 0);
    if (startup_token && n > 1 && data[0] == '\x01' && !(msg.msg_flags & MSG_TRUNC) &&
        valid_startup_token(token))
      startup_token->assign(token);
  }
  return from_us ? Wait::signalled : Wait::timed_out;
}

}  // namespace ovra::platform
