// File SHA-256 on real files, checked against sha256sum.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>

#include "icon/sha256.hpp"
#include "support/temp_dir.hpp"

using ovra::icon::sha256_file_hex;
using ovra::test::TempDir;

namespace {
// Only the first 64 characters of the output are read: the hex digits, without the file name that
// follows them. The quotes keep a path with spaces, such as "one piece", a single argument, so the
// path itself must hold no single quote.
std::string sha256sum_of(const std::filesystem::path& p) {
  std::string cmd = "sha256sum '" + p.string() + "'";
  FILE* f = ::popen(cmd.c_str(), "r");
  char buf[65] = {};
  size_t n = std::fread(buf, 1, 64, f);
  ::pclose(f);
  return std::string(buf, n);
}
// The generator starts from the same seed on each call, so a size always gives the same bytes and
// a shorter result is a prefix of a longer one.
std::string random_bytes(std::size_t n) {
  std::mt19937 gen(42);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}
}  // namespace

TEST(Sha256, MatchesSha256sum) {
  TempDir dir;
  struct Case {
    const char* name;
    std::size_t size;
  };
  for (const auto& c :
       {Case{"empty", 0}, Case{"small", 3}, Case{"one piece", 1u << 20},
        Case{"one piece and a byte", (1u << 20) + 1}, Case{"several pieces", 3 * (1u << 20) + 12345}}) {
    SCOPED_TRACE(c.name);
    auto p = dir / c.name;
    ovra::test::write_file(p, random_bytes(c.size));
    auto h = sha256_file_hex(p.string());
    ASSERT_TRUE(h.has_value()) << h.error();
    EXPECT_EQ(*h, sha256sum_of(p));
  }
  ovra::test::write_file(dir / "e", "");
  EXPECT_EQ(sha256_file_hex((dir / "e").string()).value(),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Sha256, FileHeldOpenForWritingByAnotherProcess) {
  TempDir dir;
  auto p = dir / "busy";
  ovra::test::write_file(p, "abc");
  pid_t child = ::fork();
  // The child stays in pause() until the parent's SIGKILL, so it never runs on into the rest of
  // the test. EXPECT rather than ASSERT below lets the kill and the waitpid happen after a
  // mismatch too.
  if (child == 0) {
    int fd = ::open(p.c_str(), O_WRONLY | O_APPEND);
    ::pause();
    ::_exit(fd >= 0 ? 0 : 1);
  }
  EXPECT_EQ(sha256_file_hex(p.string()).value(),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

TEST(Sha256, RefusesWhatCannotBeHashed) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "folder");
  ::symlink((dir / "fifo").c_str(), (dir / "link-to-fifo").c_str());
  struct Case {
    std::string path, cause;
  };
  const std::vector<Case> cases = {
      {(dir / "missing").string(), "No such file or directory (errno 2)"},
      {"relative/missing", "No such file or directory (errno 2)"},
      {(dir / "folder").string(), "Is a directory (errno 21)"},
      {(dir / "fifo").string(), "Invalid argument (errno 22)"},
      {(dir / "link-to-fifo").string(), "Invalid argument (errno 22)"},
      {"/dev/zero", "Invalid argument (errno 22)"},
  };
  for (const auto& c : cases) {
    auto start = std::chrono::steady_clock::now();
    auto h = sha256_file_hex(c.path);
    ASSERT_FALSE(h.has_value()) << c.path;
    EXPECT_EQ(h.error(), "could not open " + c.path + ": " + c.cause);
    // Opening a FIFO with no writer blocks a plain reader, and /dev/zero never ends, so the
    // refusal has to come before either can hold the call up.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  }
}

TEST(Sha256, UnreadableFile) {
  TempDir dir;
  auto p = dir / "secret";
  ovra::test::write_file(p, "x");
  ::chmod(p.c_str(), 0);
  // The unprivileged child must be able to search the folder, or the denial would come from the
  // folder and not from the file's mode 0.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  // Root reads any file: check as an unprivileged user in a child when running as root.
  int pipefd[2];
  ASSERT_EQ(::pipe(pipefd), 0);
  pid_t child = ::fork();
  if (child == 0) {
    // The group goes first: once the user id is dropped, the process may no longer change its
    // group. Exit 2 writes nothing to the pipe, so the parent reads 0 bytes and fails at
    // ASSERT_GT.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    auto h = sha256_file_hex(p.string());
    std::string out = h ? "ok" : h.error();
    (void)!::write(pipefd[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(pipefd[1]);
  char buf[512];
  ssize_t n = ::read(pipefd[0], buf, sizeof buf);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)),
            "could not open " + p.string() + ": Permission denied (errno 13)");
}
