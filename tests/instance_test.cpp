// The single-instance gate and the reveal signal, with real processes (fork)
// and real sockets in a temporary runtime folder.
#include "instance.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <cstring>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace ovra;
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
    static pid_t gate_in_child(bool autostart, std::uint32_t sid, bool stay) {
        const pid_t pid = fork();
        if (pid == 0) {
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
    // Wait until the child holds the lock: a probe start must see it held.
    bool held = false;
    for (int i = 0; i < 200 && !held; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        platform::InstanceLock probe;
        auto r = platform::InstanceLock::try_acquire(dir_ / "pro.kelv.ovra.ui.instance.3", probe);
        held = r && *r == platform::InstanceLock::Outcome::held_elsewhere;
    }
    ASSERT_TRUE(held);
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
    spawn_reveal_listener(guard.reveal, [&] { return ++posts < 2; });
    const fs::path sock = dir_ / "pro.kelv.ovra.ui.reveal.2";
    auto wait_for = [&](int n) {
        for (int i = 0; i < 300 && posts < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return posts.load();
    };
    ASSERT_TRUE(RevealEvent::signal(sock));
    EXPECT_EQ(wait_for(1), 1);
    ASSERT_TRUE(RevealEvent::signal(sock));
    EXPECT_EQ(wait_for(2), 2);
    // The second post reported a stopped main loop: the listener has ended.
    RevealEvent::signal(sock);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(posts.load(), 2);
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
