#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

extern char** environ;

namespace ovra::platform {

namespace {

std::vector<char*> make_argv(const std::filesystem::path& program, const std::vector<std::string>& args,
                             std::vector<std::string>& storage) {
  storage.clear();
  storage.push_back(program.string());
  for (const auto& a : args) storage.push_back(a);
  std::vector<char*> argv;
  for (auto& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  return argv;
}

void close_quietly(int fd) {
  if (fd >= 0) ::close(fd);
}

std::mutex own_mutex;
std::vector<std::string> own_names;  // guarded by own_mutex

// This process's environment without the variables set by set_own_environment: what a
// started program receives. Made before fork (the child may only make async-signal-safe
// calls); the entries point into `environ`, which must not change until the start.
std::vector<char*> started_environment() {
  std::vector<std::string> names = own_environment_names();
  std::vector<char*> env;
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    bool own = false;
    for (const std::string& n : names)
      if (entry.size() > n.size() && entry.starts_with(n) && entry[n.size()] == '=') own = true;
    if (!own) env.push_back(*e);
  }
  env.push_back(nullptr);
  return env;
}

// Highest descriptor number to mark by hand where close_range is not available.
int descriptor_limit() {
  long n = ::sysconf(_SC_OPEN_MAX);
  return n > 0 && n < 65536 ? static_cast<int>(n) : 65536;
}

}  // namespace

std::expected<void, int> spawn_detached(const std::filesystem::path& program,
                                        const std::vector<std::string>& args) {
  // Everything the children need is prepared before fork: after fork only
  // async-signal-safe calls are made (this process has other threads).
  std::vector<std::string> storage;
  std::vector<char*> argv = make_argv(program, args, storage);
  const std::string prog = program.string();
  const int fd_limit = descriptor_limit();
  std::vector<char*> envp = started_environment();

  int report[2];  // the grandchild's exec failure comes back through this pipe
  if (::pipe2(report, O_CLOEXEC) < 0) return std::unexpected(errno);
  int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (devnull < 0) {
    int err = errno;
    close_quietly(report[0]);
    close_quietly(report[1]);
    return std::unexpected(err);
  }

  pid_t middle = ::fork();
  if (middle < 0) {
    int err = errno;
    close_quietly(report[0]);
    close_quietly(report[1]);
    close_quietly(devnull);
    return std::unexpected(err);
  }
  if (middle == 0) {
    ::setsid();
    pid_t child = ::fork();
    if (child < 0) {
      int err = errno;
      (void)!::write(report[1], &err, sizeof err);
      ::_exit(1);
    }
    if (child == 0) {
      ::dup2(devnull, STDIN_FILENO);
      // The started program outlives this call: it must not keep any descriptor of the
      // host (sockets, the instance lock). Everything above standard error closes at exec.
      if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
        for (int fd = 3; fd < fd_limit; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
      ::execve(prog.c_str(), argv.data(), envp.data());
      int err = errno;
      (void)!::write(report[1], &err, sizeof err);
      ::_exit(127);
    }
    ::_exit(0);
  }

  close_quietly(report[1]);
  close_quietly(devnull);
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  // The pipe closes when the grandchild's exec succeeded (close-on-exec) or it wrote
  // its errno and ended; this read never waits for the started program itself.
  int child_err = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &child_err, sizeof child_err);
  } while (n < 0 && errno == EINTR);
  close_quietly(report[0]);
  if (n == static_cast<ssize_t>(sizeof child_err)) return std::unexpected(child_err);
  return {};
}

std::expected<ProcessResult, int> run_captured(const std::filesystem::path& program,
                                               const std::vector<std::string>& args) {
  std::vector<std::string> storage;
  std::vector<char*> argv = make_argv(program, args, storage);
  std::vector<char*> envp = started_environment();

  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) < 0) return std::unexpected(errno);
  if (::pipe2(err, O_CLOEXEC) < 0) {
    int e = errno;
    close_quietly(out[0]);
    close_quietly(out[1]);
    return std::unexpected(e);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);  // no descriptor of the host leaks
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close_quietly(out[1]);
  close_quietly(err[1]);
  if (rc != 0) {
    close_quietly(out[0]);
    close_quietly(err[0]);
    return std::unexpected(rc);
  }

  ProcessResult result;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  char buf[65536];
  while (open_count > 0) {
    int ready = ::poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close_quietly(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  for (auto& f : fds) close_quietly(f.fd);

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(errno);
  }
  if (WIFEXITED(status))
    result.exit_code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    result.exit_code = 128 + WTERMSIG(status);
  return result;
}

int process_id() { return static_cast<int>(::getpid()); }

void exit_now(int code) {
  std::fflush(nullptr);
  _exit(code);
}

void unset_environment(const char* name) { ::unsetenv(name); }

void set_own_environment(const char* name, const char* value) {
  std::lock_guard lock(own_mutex);
  if (std::getenv(name)) return;
  if (::setenv(name, value, 0) == 0) own_names.emplace_back(name);
}

std::vector<std::string> own_environment_names() {
  std::lock_guard lock(own_mutex);
  return own_names;
}

}  // namespace ovra::platform
