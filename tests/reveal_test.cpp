// reveal_in_explorer and open_windows_firewall: a private session bus with a fake
// org.freedesktop.FileManager1, and fake xdg-open / firewall tools on PATH.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "icon/console.hpp"
#include "icon/reveal.hpp"
#include "platform/file_manager.hpp"
#include "platform/process.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

using ovra::test::ScopedEnv;
using ovra::test::TempDir;

namespace {

// A dbus-daemon of this test's own, on a socket in a temporary folder.
class PrivateBus {
 public:
  // Returns only once the daemon has printed its address, so a client created afterwards can
  // connect at once. If the daemon cannot start, the write end of the pipe closes, the read gives
  // 0 and the constructor throws.
  PrivateBus() {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    // The socket path is chosen here and passed to the daemon, so the printed line serves only as
    // a sign of life and is not parsed.
    const std::string address = "unix:path=" + (dir_ / "bus").string();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address=1",
               ("--address=" + address).c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    char buf[512];
    ssize_t n = ::read(out[0], buf, sizeof buf);  // the address line: the bus is up
    ::close(out[0]);
    if (n <= 0) throw std::runtime_error("dbus-daemon did not start");
    env_.emplace("DBUS_SESSION_BUS_ADDRESS", address.c_str());
  }
  // The daemon is stopped and reaped before the members go, so the folder with its socket outlives
  // it.
  ~PrivateBus() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  std::optional<ScopedEnv> env_;
};

// Serves org.freedesktop.FileManager1.ShowItems and records the URIs it was given.
class FakeFileManager {
 public:
  // Needs a PrivateBus that is already up, because the connection is found through the environment
  // variable that one sets. The object is added before the name is requested, so whoever sees the
  // name can call ShowItems.
  FakeFileManager() {
    if (sd_bus_open_user(&bus_) < 0 ||
        sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/FileManager1",
                                 "org.freedesktop.FileManager1", kVtable, this) < 0 ||
        sd_bus_request_name(bus_, "org.freedesktop.FileManager1", 0) < 0)
      throw std::runtime_error("cannot serve FileManager1");
    // From here until the join only this thread touches bus_, as a bus connection must not be used
    // by two threads at once.
    thread_ = std::thread([this] {
      // Handles messages until none is pending, then sleeps until the next one or for at most
      // 50000 microseconds. That 50 ms limit is also about how long the destructor waits for stop_
      // to be noticed.
      while (!stop_) {
        while (sd_bus_process(bus_, nullptr) > 0) {
        }
        sd_bus_wait(bus_, 50000);
      }
    });
  }
  // The thread must be joined before the connection is closed, since it may still be processing a
  // message.
  ~FakeFileManager() {
    stop_ = true;
    thread_.join();
    sd_bus_flush_close_unref(bus_);
  }
  // Polls for up to two seconds and returns a copy made under the lock. An empty result means that
  // no call came in time.
  std::vector<std::string> wait_for_items() {
    std::vector<std::string> items;
    ovra::test::wait_until(
        [&] {
          std::lock_guard l(mu_);
          items = items_;
          return !items.empty();
        },
        std::chrono::seconds(2));
    return items;
  }

 private:
  // Runs on thread_ from within sd_bus_process. The array and its strings are allocated for the
  // caller and are freed here one by one, while startup points into the message and must not be
  // freed.
  static int show_items(sd_bus_message* m, void* self, sd_bus_error*) {
    auto* fm = static_cast<FakeFileManager*>(self);
    char** uris = nullptr;
    const char* startup = nullptr;
    sd_bus_message_read_strv(m, &uris);
    sd_bus_message_read(m, "s", &startup);
    std::lock_guard l(fm->mu_);
    for (char** u = uris; u != nullptr && *u != nullptr; ++u) {
      fm->items_.push_back(*u);
      std::free(*u);
    }
    std::free(uris);
    fm->startup_ = startup != nullptr ? startup : "?";
    return sd_bus_reply_method_return(m, "");
  }
  // The signature "ass" is an array of strings followed by one string, which is the order
  // show_items reads them in. The empty one says that the reply carries nothing.
  static inline const sd_bus_vtable kVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("ShowItems", "ass", "", show_items, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END,
  };
  sd_bus* bus_ = nullptr;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> items_;
  std::string startup_;
};

// Fake programs on PATH that write their arguments (one per line) and parent pid.
struct FakeTools {
  TempDir dir;
  std::optional<ScopedEnv> path;
  // Each script writes to a .tmp file and renames it to .ran, so a .ran file that exists is also
  // complete. It calls /bin/mv by its full path because PATH no longer leads there.
  explicit FakeTools(std::initializer_list<const char*> names) {
    std::filesystem::create_directory(dir / "bin");
    for (const char* n : names) {
      auto p = dir / "bin" / n;
      ovra::test::write_file(
          p, "#!/bin/sh\n{ echo \"ppid=$PPID\"; for a in \"$@\"; do echo \"$a\"; done; } > \"" +
                 (dir / n).string() + ".tmp\"\n/bin/mv \"" + (dir / n).string() + ".tmp\" \"" +
                 (dir / n).string() + ".ran\"\n");
      std::filesystem::permissions(p, std::filesystem::perms::owner_all);
    }
    // PATH is replaced, not extended, so tools installed on the machine cannot be picked up. An
    // empty list of names therefore stands for a system without any of these tools.
    path.emplace("PATH", (dir / "bin").c_str());
  }
  // The lines the tool wrote, waiting for it (it runs detached).
  std::string ran(const char* name) const {
    auto f = dir / (std::string(name) + ".ran");
    ovra::test::wait_until([&] { return std::filesystem::exists(f); }, std::chrono::seconds(3));
    return ovra::test::read_file(f);
  }
};

}  // namespace

// The order shows in the missing file with a quote in its name: it is reported as not on disk, so
// that check comes before the one for quotes. A folder counts as not on disk too, since only files
// are accepted.
TEST(Reveal, RefusalsInTheirOrder) {
  TempDir dir;
  std::filesystem::create_directory(dir / "folder");
  ovra::test::write_file(dir / "with\"quote", "x");
  struct Case {
    std::string path, error;
  };
  const std::string telemetry = "This is network telemetry, not an executable";
  const std::vector<Case> cases = {
      {"session:3", telemetry},
      {"OVRA:kernel-udp:10.0.0.1", telemetry},
      {"\\\\kernel\\system", telemetry},
      {(dir / "folder").string(), (dir / "folder").string() + " is not on disk any more"},
      {(dir / "gone\"quote").string(), (dir / "gone\"quote").string() + " is not on disk any more"},
      {(dir / "with\"quote").string(), "path contains a quote"},
  };
  for (const auto& c : cases) {
    auto r = ovra::icon::reveal_in_explorer_blocking(c.path);
    ASSERT_FALSE(r.has_value()) << c.path;
    EXPECT_EQ(r.error(), c.error);
  }
  // The separate refusal function knows only the telemetry names: it lets the folder through,
  // which the full call above turns down.
  EXPECT_EQ(ovra::icon::reveal_in_explorer_refusal("session:1").value(), telemetry);
  EXPECT_FALSE(ovra::icon::reveal_in_explorer_refusal((dir / "folder").string()).has_value());
}

TEST(Reveal, ThroughTheFileManagerOnTheBus) {
  // The bus has to come first, as the file manager connects to it in its constructor. Destruction
  // runs in reverse, so the file manager leaves before the daemon is stopped.
  PrivateBus bus;
  FakeFileManager fm;
  FakeTools tools({"xdg-open"});
  TempDir dir;
  std::filesystem::create_directory(dir / "My Apps");
  auto file = dir / "My Apps" / "tool 1%.exe";
  ovra::test::write_file(file, "x");
  ASSERT_TRUE(ovra::icon::reveal_in_explorer_blocking(file.string()));
  auto items = fm.wait_for_items();
  ASSERT_EQ(items.size(), 1u);
  // The path is percent-encoded: the space becomes %20 and the percent sign itself %25, so "tool
  // 1%.exe" arrives as "tool%201%25.exe".
  EXPECT_EQ(items[0], "file://" + dir.path().string() + "/My%20Apps/tool%201%25.exe");
  // Once the file manager has taken the call, the fallback must not open a second window.
  EXPECT_FALSE(std::filesystem::exists(tools.dir / "xdg-open.ran"));
}

TEST(Reveal, FolderThroughXdgOpenWithoutAFileManager) {
  TempDir dir;
  auto file = dir / "-rf tool";  // a name that looks like an option stays a URI
  ovra::test::write_file(file, "x");
  for (bool with_bus : {true, false}) {
    SCOPED_TRACE(with_bus ? "bus without a file manager" : "no bus at all");
    // Held in optionals inside the loop, so each round sets up its own surroundings and drops them
    // before the next.
    std::optional<PrivateBus> bus;
    std::optional<ScopedEnv> nobus, noruntime;
    if (with_bus) {
      bus.emplace();
    } else {
      nobus.emplace("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str());
      // Clearing the runtime folder as well keeps a client from falling back to the real session
      // bus there.
      noruntime.emplace("XDG_RUNTIME_DIR", nullptr);
    }
    FakeTools tools({"xdg-open"});
    ASSERT_TRUE(ovra::icon::reveal_in_explorer_blocking(file.string()));
    std::string ran = tools.ran("xdg-open");
    // The fallback passes the containing folder, not the file. The search can begin with a line
    // break because the ppid line always comes first in the output.
    EXPECT_NE(ran.find("\nfile://" + dir.path().string() + "\n"), std::string::npos) << ran;
    EXPECT_EQ(ran.find("ppid=" + std::to_string(::getpid()) + "\n"), std::string::npos) << "not our child";
  }
  ScopedEnv nobus("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str());
  // With an empty folder as PATH there is no xdg-open to find, and the error text carries the
  // system's reason.
  FakeTools none({});
  EXPECT_EQ(ovra::icon::reveal_in_explorer_blocking(file.string()).error(),
            "could not open Explorer: No such file or directory (errno 2)");
}

// The tools are tried in a fixed order: firewall-config wins when both are there, and gufw is
// started only without it.
TEST(FirewallConsole, StartsTheInstalledTool) {
  {
    FakeTools tools({"firewall-config", "gufw"});
    ASSERT_TRUE(ovra::icon::open_windows_firewall_blocking());
    EXPECT_NE(tools.ran("firewall-config").find("ppid="), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(tools.dir / "gufw.ran"));
    // Twice is two windows: nothing is reused.
    std::filesystem::remove(tools.dir / "firewall-config.ran");
    ASSERT_TRUE(ovra::icon::open_windows_firewall_blocking());
    EXPECT_NE(tools.ran("firewall-config").find("ppid="), std::string::npos);
  }
  {
    FakeTools tools({"gufw"});
    ASSERT_TRUE(ovra::icon::open_windows_firewall_blocking());
    EXPECT_NE(tools.ran("gufw").find("ppid="), std::string::npos);
  }
  {
    FakeTools tools({});
    EXPECT_EQ(
        ovra::icon::open_windows_firewall_blocking().error(),
        "could not open Windows Firewall: no firewall settings tool is installed (firewall-config or gufw)");
  }
}

// The program runs detached, yet a failed exec still has to reach the caller as an errno value:
// EACCES for a file without the execute bit, ENOENT for one that does not exist.
TEST(SpawnDetached, ReportsAFailedStart) {
  TempDir dir;
  ovra::test::write_file(dir / "not-executable", "#!/bin/sh\n");
  EXPECT_EQ(ovra::platform::spawn_detached(dir / "not-executable", {}).error(), EACCES);
  EXPECT_EQ(ovra::platform::spawn_detached(dir / "missing", {}).error(), ENOENT);
}

TEST(SpawnDetached, StartedProgramsGetNoDescriptorOfTheHost) {
  TempDir dir;
  // A descriptor without close-on-exec, as a library might leave one.
  int opened = ::open((dir / "held").c_str(), O_WRONLY | O_CREAT, 0600);
  // F_DUPFD gives the lowest free number from 77 up and leaves close-on-exec off, so a plain fork
  // and exec would pass the descriptor on.
  int leaky = ::fcntl(opened, F_DUPFD, 77);  // clear of the numbers the listing itself uses
  ::close(opened);
  ASSERT_GE(leaky, 77);
  auto script = dir / "fds";
  // $$ is the shell's own pid, so the listing shows what the started program itself received. The
  // rename at the end again marks the file as complete.
  ovra::test::write_file(script, "#!/bin/sh\nls /proc/$$/fd > \"" + (dir / "fds.tmp").string() +
                                     "\"\n/bin/mv \"" + (dir / "fds.tmp").string() + "\" \"" +
                                     (dir / "fds.out").string() + "\"\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  ASSERT_TRUE(ovra::platform::spawn_detached(script, {}));
  ovra::test::wait_until([&] { return std::filesystem::exists(dir / "fds.out"); }, std::chrono::seconds(3));
  std::string fds = ovra::test::read_file(dir / "fds.out");
  // The line breaks on both sides make this a match of the whole number, so 77 is not found inside
  // 177.
  EXPECT_EQ(fds.find("\n" + std::to_string(leaky) + "\n"), std::string::npos) << fds;

  // Makes the same check for the other way of starting programs; here /proc/self is the ls process
  // itself.
  auto r = ovra::platform::run_captured("/bin/ls", {"/proc/self/fd"});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->out.find("\n" + std::to_string(leaky) + "\n"), std::string::npos) << r->out;
  ::close(leaky);
}
