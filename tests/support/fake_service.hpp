#pragma once
// A fake firewall service for tests: listens on "<temp folder>/FirewallService" (a real
// Unix stream socket), points OVRA_RUN_DIR at that folder, reads each request to its end
// (the client's half-close), records it, and answers with what the handler returns,
// ending the answer by closing the connection.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "temp_dir.hpp"

namespace ovra::test {

struct FakeAnswer {
  std::string bytes;
  enum class Mode { answer, hang } mode = Mode::answer;
};

class FakeService {
 public:
  using Handler = std::function<FakeAnswer(const std::string& request)>;

  explicit FakeService(Handler handler)
      : handler_(std::move(handler)), env_("OVRA_RUN_DIR", dir_.path().c_str()) {
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string p = socket_path();
    std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 ||
        ::listen(listen_fd_, SOMAXCONN) < 0)
      throw std::runtime_error("fake service cannot listen");
    thread_ = std::thread([this] { loop(); });
  }
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;
  ~FakeService() {
    stop_ = true;
    release_hung();
    wake_accept();
    thread_.join();
    for (auto& t : workers_) t.join();
    ::close(listen_fd_);
  }

  // Connections are then closed as soon as the request has arrived, without reading it.
  void set_close_unread(bool on) { close_unread_ = on; }

  std::string socket_path() const { return (dir_.path() / "FirewallService").string(); }
  const std::filesystem::path& dir() const { return dir_.path(); }

  std::vector<std::string> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }

  // Lets every connection that is held by a hang answer go on (it then closes).
  void release_hung() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  void loop() {
    while (!stop_) {
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (stop_) return;
        continue;
      }
      if (stop_) {
        ::close(fd);
        return;
      }
      std::lock_guard lock(mu_);
      workers_.emplace_back([this, fd] { serve(fd); });
    }
  }

  void wake_accept() {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string p = socket_path();
    std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
    ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::close(fd);
  }

  void serve(int fd) {
    std::string request;
    FakeAnswer answer;
    {
      // Wait until the request has arrived.
      pollfd p{fd, POLLIN, 0};
      ::poll(&p, 1, 10000);
    }
    if (close_unread_) {
      ::close(fd);  // closed with the request unread: the client's read is reset
      return;
    }
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      request.append(buf, static_cast<std::size_t>(n));
    }
    {
      std::lock_guard lock(mu_);
      requests_.push_back(request);
    }
    answer = handler_(request);
    if (answer.mode == FakeAnswer::Mode::hang) {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return released_; });
    }
    std::string_view rest = answer.bytes;
    while (!rest.empty()) {
      ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(fd);
  }

  Handler handler_;
  TempDir dir_;
  ScopedEnv env_;
  int listen_fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<bool> close_unread_{false};
  std::thread thread_;
  std::vector<std::thread> workers_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  std::vector<std::string> requests_;
};

}  // namespace ovra::test
