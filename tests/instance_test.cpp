// The single-instance gate and the reveal signal, with real processes (fork)
// and real sockets in a temporary runtime folder.
#include "instance.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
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
    static pid_t gate_in_child(std::vector<std::string> args, std::uint32_t sid, bool stay) {
        const pid_t pid = fork();
        if (pid == 0) {
            auto out = acquire_instance_guard(args, sid);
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

TEST(AutostartFlag, MatchesOnlyTheWholeArgumentAfterTheProgramName) {
    struct Case {
        std::vector<std::string> args;
        bool expected;
    } cases[] = {
        {{"ovra"}, false},
        {{"ovra", "--autostart"}, true},
        {{"ovra", "x", "--autostart"}, true},
        {{"--autostart"}, false},
        {{"ovra", "--AUTOSTART"}, false},
        {{"ovra", "--autostart=1"}, false},
        {{"ovra", " --autostart"}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(has_autostart_flag(c.args), c.expected) << c.args.back();
}

TEST_F(InstanceTest, SecondStartSignalsTheFirstAndEnds) {
    auto first = acquire_instance_guard({"ovra"}, 7);
    ASSERT_TRUE(std::holds_alternative<InstanceGuard>(first));
    auto& guard = std::get<InstanceGuard>(first);
    EXPECT_TRUE(fs::exists(dir_ / "pro.kelv.ovra.ui.instance.7"));

    EXPECT_EQ(exit_code(gate_in_child({"ovra"}, 7, false)), 2);
    EXPECT_EQ(guard.reveal.wait(2000), RevealEvent::Wait::signalled);
    // The signal was consumed: auto-reset.
    EXPECT_EQ(guard.reveal.wait(100), RevealEvent::Wait::timed_out);
}

TEST_F(InstanceTest, StartAtLogonNeverSignals) {
    auto first = acquire_instance_guard({"ovra"}, 7);
    ASSERT_TRUE(std::holds_alternative<InstanceGuard>(first));
    EXPECT_EQ(exit_code(gate_in_child({"ovra", "--autostart"}, 7, false)), 2);
    EXPECT_EQ(std::get<InstanceGuard>(first).reveal.wait(300), RevealEvent::Wait::timed_out);
}

TEST_F(InstanceTest, OtherSessionsHaveTheirOwnInstance) {
    auto first = acquire_instance_guard({"ovra"}, 7);
    ASSERT_TRUE(std::holds_alternative<InstanceGuard>(first));
    EXPECT_EQ(exit_code(gate_in_child({"ovra"}, 8, false)), 1);
}

TEST_F(InstanceTest, KilledFirstInstanceLeavesNoLockBehind) {
    const pid_t holder = gate_in_child({"ovra"}, 3, true);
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

    auto next = acquire_instance_guard({"ovra"}, 3);
    ASSERT_TRUE(std::holds_alternative<InstanceGuard>(next));
    // Its reveal socket replaced the dead one's and works.
    ASSERT_TRUE(RevealEvent::signal(dir_ / "pro.kelv.ovra.ui.reveal.3"));
    EXPECT_EQ(std::get<InstanceGuard>(next).reveal.wait(1000), RevealEvent::Wait::signalled);
}

TEST_F(InstanceTest, SignalsThatQueueCountOnce) {
    auto first = acquire_instance_guard({"ovra"}, 1);
    ASSERT_TRUE(std::holds_alternative<InstanceGuard>(first));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(RevealEvent::signal(dir_ / "pro.kelv.ovra.ui.reveal.1"));
    auto& reveal = std::get<InstanceGuard>(first).reveal;
    EXPECT_EQ(reveal.wait(1000), RevealEvent::Wait::signalled);
    EXPECT_EQ(reveal.wait(100), RevealEvent::Wait::timed_out);
}

TEST_F(InstanceTest, SignalsFromAnotherUserDoNotCount) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to send as another user";
    auto first = acquire_instance_guard({"ovra"}, 1);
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
    auto first = acquire_instance_guard({"ovra"}, 2);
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
