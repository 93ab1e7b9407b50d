// The single-instance gate and the reveal signal, with real processes (fork)
// and real sockets in a temporary runtime folder: the launch's start-up token in the
// reveal message, and a flood of reveals coalesced on a real GLib main loop.
#include "instance.hpp"

#include <glib.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "shell/runtime.hpp"
#include "support/wait.hpp"
#include "support/xvfb.hpp"

namespace fs = std::filesystem;
using namespace ovra;
using namespace std::chrono_literals;
using platform::RevealEvent;

namespace {

class InstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ovra-instance-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("XDG_RUNTIME_DIR");
    fs::remove_all(dir_);
  }

  // Runs the gate in a child process; returns its exit status: 1 first
  // instance (then it waits to be killed), 2 another instance runs, 3 failure.
  static pid_t gate_in_child(bool autostart, std::uint32_t sid, bool stay,
                             std::vector<std::pair<const char*, const char*>> env = {}) {
    const pid_t pid = fork();
    if (pid == 0) {
      for (const auto& [name, value] : env) {
        if (value)
          setenv(name, value, 1);
        else
          unsetenv(name);
      }
      auto out = acquire_instance_guard(autostart, sid);
      if (std::holds_alternative<InstanceGuard>(out)) {
        if (stay) pause();
        _exit(1);
      }
      _exit(std::holds_alternative<OtherInstanceRuns>(out) ? 2 : 3);
    }
    return pid;
  }
  static int exit_code(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  fs::path dir_;
};

TEST_F(InstanceTest, SecondStartSignalsTheFirstAndEnds) {
  auto first = acquire_instance_guard(false, 7);
  ASSERT_TRUE(std::holds_alternative<InstanceGuard>(first));
  auto& guard = std::get<InstanceGuard>(first);
  EXPECT_TRUE(fs::exists(dir_ / "pro.kelv.ovra.ui.instance.7"));

  EXPECT_EQ(exit_code(gate_in_child(false, 7, false)), 2);
  EXPECT_EQ(guard.reveal.wait(2000), RevealEvent::Wait::signalled);
  // The signal was consumed: auto-reset.
  EXPECT_EQ(guard.reveal.wait(100), RevealEvent::Wait::timed_out);
}

TEST_F(InstanceTest, StartAtLogonNeverSignals) {
  auto first = acquire_instance_guard(false, 7);
  ASSERT_TRUE(std::holds_alternative<InstanceGuard>(first));
  EXPECT_EQ(exit_code(gate_in_child(true, 7, false)), 2);
  EXPECT_EQ(std::get<InstanceGuard>(first).reveal.wait(300), RevealEvent::Wait::timed_out);
}

TEST_F(InstanceTest, OtherSessionsHaveTheirOwnInstance) {
  auto first = acquire_instance_guard(false, 7);
  ASSERT_TRUE(std::holds_alternative<InstanceGuard>(first));
  EXPECT_EQ(exit_code(gate_in_child(false, 8, false)), 1);
}

TEST_F(InstanceTest, KilledFirstInstanceLeavesNoLockBehind) {
  const pid_t holder = gate_in_child(false, 3, true);
  // Wait until the child holds the lock. Its reveal socket appears only once it does; a probe
  // of the lock itself before then could take the lock from under the starting child.
  ASSERT_TRUE(ovra::test::wait_until([&] { return fs::exists(dir_ / "pro.kelv.ovra.ui.reveal.3"); }, 5s));
  {
    platform::InstanceLock probe;
    auto r = platform::InstanceLock::try_acquire(dir_ / "pro.kelv.ovra.ui.instance.3", probe);
    ASSERT_TRUE(r && *r == platform::InstanceLock::Outcome::held_elsewhere);
  }
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);

  auto next = acquire_instance_guard(false, 3);
  ASSERT_TRUE(std::holds_alternative<InstanceGuard>(next));
  // Its reveal socket replaced the dead one's and works.
  ASSERT_TRUE(RevealEvent::signal(dir_ / "pro.kelv.ovra.ui.reveal.3"));
  EXPECT_EQ(std::get<InstanceGuard>(next).reveal.wait(1000), RevealEvent::Wait::signalled);
}

TEST_F(InstanceTest, SignalsThatQueueCountOnce) {
  auto first = acquire_instance_guard(false, 1);
  ASSERT_TRUE(std::holds_alternative<InstanceGuard>(first));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(RevealEvent::signal(dir_ / "pro.kelv.ovra.ui.reveal.1"));
  auto& reveal = std::get<InstanceGuard>(first).reveal;
  EXPECT_EQ(reveal.wait(1000), RevealEvent::Wait::signalled);
  EXPECT_EQ(reveal.wait(100), RevealEvent::Wait::timed_out);
}

TEST_F(InstanceTest, SignalsFromAnotherUserDoNotCount) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to send as another user";
  auto first = acquire_instance_guard(false, 1);
  ASSERT_TRUE(std::holds_alternative<InstanceGuard>(first));
  const fs::path sock = dir_ / "pro.kelv.ovra.ui.reveal.1";
  // Open the folder and socket to everyone so that only the credential check stands.
  chmod(dir_.c_str(), 0777);
  chmod(sock.c_str(), 0777);
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(9);
    _exit(RevealEvent::signal(sock) ? 0 : 1);
  }
  ASSERT_EQ(exit_code(pid), 0) << "the other user could not send at all";
  EXPECT_EQ(std::get<InstanceGuard>(first).reveal.wait(300), RevealEvent::Wait::timed_out);
}

TEST_F(InstanceTest, ListenerPostsEachRevealAndStopsWhenThePostFails) {
  auto first = acquire_instance_guard(false, 2);
  ASSERT_TRUE(std::holds_alternative<InstanceGuard>(first));
  auto& guard = std::get<InstanceGuard>(first);
  std::atomic<int> posts{0};
  spawn_reveal_listener(guard.reveal, [&](std::string) { return ++posts < 2; });
  const fs::path sock = dir_ / "pro.kelv.ovra.ui.reveal.2";
  ASSERT_TRUE(RevealEvent::signal(sock));
  EXPECT_TRUE(ovra::test::wait_until([&] { return posts == 1; }, 3s));
  ASSERT_TRUE(RevealEvent::signal(sock));
  EXPECT_TRUE(ovra::test::wait_until([&] { return posts == 2; }, 3s));
  // The second post reported a stopped main loop: the listener has ended, and a third
  // signal is never posted (a listener takes a signal as soon as it arrives).
  RevealEvent::signal(sock);
  EXPECT_TRUE(ovra::test::still_after([&] { return posts == 2; }, 300ms));
  EXPECT_EQ(guard.reveal.wait(100), RevealEvent::Wait::signalled);  // nobody drained it
}

TEST(RuntimeFolder, FallsBackToAPrivateFolderOfTheUser) {
  unsetenv("XDG_RUNTIME_DIR");
  auto dir = platform::runtime_folder();
  ASSERT_TRUE(dir) << dir.error();
  struct stat st {};
  ASSERT_EQ(lstat(dir->c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_uid, getuid());
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_NE(dir->string().find(std::to_string(getuid())), std::string::npos);
}

}  // namespace

namespace {

TEST_F(InstanceTest, HeldDescriptorsAreCloseOnExec) {
  auto first = acquire_instance_guard(false, 4);
  ASSERT_TRUE(std::holds_alternative<InstanceGuard>(first));
  auto& guard = std::get<InstanceGuard>(first);
  for (int fd : {guard.lock.fd(), guard.reveal.fd()}) {
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC) << fd;
  }
  // A started program does not keep the lock: once this process lets go, the
  // next start becomes the first instance although the child still runs.
  // The end of a close-on-exec pipe reads EOF once the child has exec'd (before
  // that the forked child still shares every descriptor).
  int execd[2];
  ASSERT_EQ(pipe2(execd, O_CLOEXEC), 0);
  const pid_t child = fork();
  if (child == 0) {
    execl("/bin/sleep", "sleep", "5", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(execd[1]);
  char c;
  EXPECT_EQ(read(execd[0], &c, 1), 0);
  close(execd[0]);
  drop_instance_guard(guard);
  EXPECT_EQ(exit_code(gate_in_child(false, 4, false)), 1);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}

TEST_F(InstanceTest, DescriptorsSentWithASignalAreClosed) {
  auto first = acquire_instance_guard(false, 5);
  ASSERT_TRUE(std::holds_alternative<InstanceGuard>(first));
  auto& reveal = std::get<InstanceGuard>(first).reveal;
  const fs::path sock = dir_ / "pro.kelv.ovra.ui.reveal.5";
  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  const int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, sock.c_str(), sizeof addr.sun_path - 1);
  char byte = 1;
  iovec iov{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr msg{};
  msg.msg_name = &addr;
  msg.msg_namelen = sizeof addr;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  cmsghdr* c = CMSG_FIRSTHDR(&msg);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(c), &pipefd[0], sizeof(int));
  ASSERT_EQ(sendmsg(s, &msg, 0), 1);
  close(s);
  close(pipefd[0]);
  EXPECT_EQ(reveal.wait(1000), RevealEvent::Wait::signalled);
  // The passed read end was the last one open: writing now fails with EPIPE.
  signal(SIGPIPE, SIG_IGN);
  EXPECT_EQ(write(pipefd[1], "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  close(pipefd[1]);
}

}  // namespace

namespace {

// Sends one raw datagram to the reveal socket, as any program of the user could.
bool send_raw(const fs::path& sock, const std::string& bytes) {
  const int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, sock.c_str(), sizeof addr.sun_path - 1);
  const ssize_t n = sendto(s, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  close(s);
  return n == static_cast<ssize_t>(bytes.size());
}

TEST_F(InstanceTest, TheRevealMessageCarriesTheLaunchsStartupToken) {
  test::OwnXvfb xvfb;
  if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb could not be started";
  auto first = acquire_instance_guard(false, 6);
  ASSERT_TRUE(std::holds_alternative<InstanceGuard>(first));
  auto& reveal = std::get<InstanceGuard>(first).reveal;
  struct Case {
    const char* what;
    const char* startup_id;
    const char* display;
    std::string token;  // "_TIME" alone: "_TIME" and a server time
  };
  const std::vector<Case> cases = {
      {"a desktop's start-up id", "launcher-42-host-ovra-0_TIME81723", nullptr,
       "launcher-42-host-ovra-0_TIME81723"},
      {"the id wins over the display", "id_TIME5", xvfb.display().c_str(), "id_TIME5"},
      {"no id: the X server's time", nullptr, xvfb.display().c_str(), "_TIME"},
      {"an id with a blank is not sent", "bad id", nullptr, ""},
      {"neither id nor display", nullptr, nullptr, ""},
      {"a display that cannot be opened", nullptr, ":99999", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(exit_code(gate_in_child(false, 6, false,
                                      {{"DESKTOP_STARTUP_ID", c.startup_id}, {"DISPLAY", c.display}})),
              2);
    std::string token = "stale";
    ASSERT_EQ(reveal.wait(3000, &token), RevealEvent::Wait::signalled);
    if (c.token == "_TIME") {
      ASSERT_TRUE(token.starts_with("_TIME") && token.size() > 5) << token;
      EXPECT_GT(std::stoul(token.substr(5)), 0u) << token;
    } else {
      EXPECT_EQ(token, c.token);
    }
  }
}

TEST_F(InstanceTest, EveryMessageOfTheUserRevealsAMalformedTokenIsLeftOut) {
  auto first = acquire_instance_guard(false, 9);
  ASSERT_TRUE(std::holds_alternative<InstanceGuard>(first));
  auto& reveal = std::get<InstanceGuard>(first).reveal;
  const fs::path sock = dir_ / "pro.kelv.ovra.ui.reveal.9";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {std::string(1, '\x01'), ""},  // an older version's one byte
      {std::string(1, '\0'), ""},    // any byte counts, as before
      {std::string("\x01") + "id_TIME7", "id_TIME7"},
      {std::string("\x01") + "a b", ""},   // a blank
      {std::string("\x01") + "id\n", ""},  // a control character
      {std::string("\x01") + std::string(200, 'x'), std::string(200, 'x')},
      {std::string("\x01") + std::string(201, 'x'), ""},   // longer than a token may be
      {std::string("\x01") + std::string(5000, 'x'), ""},  // cut by the receiver
      {std::string("\x07") + "id_TIME7", ""},              // not the reveal byte
  };
  for (const auto& [bytes, want] : cases) {
    SCOPED_TRACE(bytes.size());
    ASSERT_TRUE(send_raw(sock, bytes));
    std::string token = "stale";
    ASSERT_EQ(reveal.wait(1000, &token), RevealEvent::Wait::signalled);
    EXPECT_EQ(token, want);
  }
  // Signals that queue together reveal once, with the newest token that came.
  ASSERT_TRUE(RevealEvent::signal(sock, "older_TIME1"));
  ASSERT_TRUE(RevealEvent::signal(sock, "newer_TIME2"));
  ASSERT_TRUE(RevealEvent::signal(sock));
  std::string token;
  ASSERT_EQ(reveal.wait(1000, &token), RevealEvent::Wait::signalled);
  EXPECT_EQ(token, "newer_TIME2");
  EXPECT_EQ(reveal.wait(100, &token), RevealEvent::Wait::timed_out);
}

// A flood of same-user datagrams must not freeze the main loop: a reveal is queued only
// when none is, so the loop runs at most one per pass, and a main-loop command posted
// meanwhile still answers within 100 ms.
TEST_F(InstanceTest, AFloodOfRevealsLeavesTheMainLoopAnswering) {
  auto first = acquire_instance_guard(false, 11);
  ASSERT_TRUE(std::holds_alternative<InstanceGuard>(first));
  auto& reveal = std::get<InstanceGuard>(first).reveal;
  const fs::path sock = dir_ / "pro.kelv.ovra.ui.reveal.11";
  using Clock = std::chrono::steady_clock;
  // The main loop as the host runs it (it owns the context while it runs).
  auto run_loop_for = [](std::chrono::milliseconds span) {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_timeout_add(
        static_cast<guint>(span.count()),
        [](gpointer l) {
          g_main_loop_quit(static_cast<GMainLoop*>(l));
          return G_SOURCE_REMOVE;
        },
        loop);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
  };

  std::atomic<bool> loop_taking{true};
  std::atomic<int> reveals{0};
  std::string last_token;
  RevealQueue queue(
      [&](std::function<void()> task) {
        if (!loop_taking) return false;
        shell::post_to_main(std::move(task));
        return true;
      },
      [&](const std::string& token) {
        ++reveals;
        last_token = token;
        // What a reveal costs the main loop: mapping, raising, focusing.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      });
  std::thread listener(
      [&] { reveal_watcher_thread(reveal, [&](std::string t) { return queue.signal(std::move(t)); }); });

  // Two flooding processes of this user, two seconds each; each reports its count.
  int counts[2];
  ASSERT_EQ(pipe(counts), 0);
  std::vector<pid_t> flooders;
  for (int k = 0; k < 2; ++k) {
    const pid_t pid = fork();
    if (pid == 0) {
      long sent = 0;
      const std::string token = "flood_TIME" + std::to_string(k + 1);
      const auto until = Clock::now() + std::chrono::seconds(2);
      while (Clock::now() < until)
        for (int i = 0; i < 100; ++i) sent += RevealEvent::signal(sock, token) ? 1 : 0;
      (void)!write(counts[1], &sent, sizeof sent);
      _exit(0);
    }
    flooders.push_back(pid);
  }
  close(counts[1]);

  // A main-loop command every 10 ms from another thread; each records how long it
  // waited for the loop.
  std::atomic<bool> pinging{true};
  std::mutex mu;
  std::vector<double> waits;
  std::thread pinger([&] {
    while (pinging) {
      const auto posted = Clock::now();
      shell::post_to_main([&mu, &waits, posted] {
        const std::chrono::duration<double, std::milli> waited = Clock::now() - posted;
        std::lock_guard lock(mu);
        waits.push_back(waited.count());
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  run_loop_for(std::chrono::milliseconds(2300));
  long sent = 0;
  for (long n = 0; read(counts[0], &n, sizeof n) == sizeof n;) sent += n;
  close(counts[0]);
  for (pid_t pid : flooders) EXPECT_EQ(exit_code(pid), 0);
  // The flood is over: nothing of it is left queued.
  run_loop_for(std::chrono::milliseconds(200));
  const int after_flood = reveals;
  run_loop_for(std::chrono::milliseconds(300));
  EXPECT_EQ(reveals.load(), after_flood);

  pinging = false;
  pinger.join();
  // End the listener: the next signal finds the loop taking nothing.
  loop_taking = false;
  ASSERT_TRUE(RevealEvent::signal(sock));
  listener.join();
  run_loop_for(std::chrono::milliseconds(50));

  std::lock_guard lock(mu);
  ASSERT_GT(waits.size(), 100u);
  const double worst = *std::max_element(waits.begin(), waits.end());
  EXPECT_LT(worst, 100.0) << "a main-loop command waited " << worst << " ms";
  EXPECT_GT(sent, 10000) << "no flood";
  EXPECT_GE(after_flood, 1);
  EXPECT_LT(after_flood, sent / 10) << "reveals were not coalesced";
  EXPECT_TRUE(last_token == "flood_TIME1" || last_token == "flood_TIME2") << last_token;
  std::printf("[ flood    ] %ld datagrams, %d reveals, worst main-loop wait %.1f ms\n", sent, after_flood,
              worst);
}

}  // namespace
