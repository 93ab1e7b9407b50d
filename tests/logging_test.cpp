// Logging: the line format in UTC, the level filter, both files, and the 40000-byte
// keep-one rotation at its boundaries.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "logging.hpp"

using namespace ovra::logging;
namespace fs = std::filesystem;

namespace {

struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/ovra-log-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void fill(const fs::path& p, size_t n) { std::ofstream(p, std::ios::binary) << std::string(n, 'x'); }

}  // namespace

TEST(LogLine, FormatIsUtcWithShortLevelNames) {
  // 2026-12-25 12:48:13 UTC
  EXPECT_EQ(format_line(1798202893, "app_lib::prompt", Level::Info, "prompt window created"),
            "[2026-12-25][12:48:13][app_lib::prompt][INFO] prompt window created\n");
  EXPECT_EQ(format_line(0, "app_lib", Level::Warn, "a\nb"), "[1970-01-01][00:00:00][app_lib][WARN] a\nb\n");
  EXPECT_EQ(format_line(1798202893, "t", Level::Error, ""), "[2026-12-25][12:48:13][t][ERROR] \n");
}

TEST(LogLine, LocalTimeZoneDoesNotMatter) {
  // 23:30 local time five hours behind UTC is 04:30 of the next day.
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  setenv("TZ", "EST5", 1);
  tzset();
  // 2026-12-25 23:30:00 EST == 2026-12-26 04:30:00 UTC
  std::string line = format_line(1798259400, "t", Level::Info, "m");
  if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
  EXPECT_EQ(line.substr(0, 22), "[2026-12-26][04:30:00]");
}

TEST(LogFile, RotatesAtTheLimitAndKeepsOne) {
  TempDir dir;
  fs::path p = dir.path / "ovra.log";
  const std::string line(19, 'l');  // 20 bytes with the line feed
  {
    fill(p, 39990);
    FileOutput out(p);
    ASSERT_TRUE(out.open_at_setup());
    EXPECT_EQ(out.byte_count(), 39990u);
    ASSERT_TRUE(out.write(line + "\n"));
    EXPECT_EQ(out.byte_count(), 20u);
    EXPECT_EQ(slurp(p), line + "\n");
  }
  {
    fill(p, 39980);
    FileOutput out(p);
    ASSERT_TRUE(out.open_at_setup());
    ASSERT_TRUE(out.write(line + "\n"));
    EXPECT_EQ(fs::file_size(p), 40000u);
    ASSERT_TRUE(out.write("z\n"));
    EXPECT_EQ(slurp(p), "z\n");
    EXPECT_EQ(fs::directory_iterator(dir.path)->path(), p);  // no older file remains
  }
  {
    // A line longer than the limit goes whole into an empty file; the next starts afresh.
    fs::remove(p);
    FileOutput out(p);
    ASSERT_TRUE(out.open_at_setup());
    const std::string big(40005, 'b');
    ASSERT_TRUE(out.write(big + "\n"));
    EXPECT_EQ(fs::file_size(p), 40006u);
    ASSERT_TRUE(out.write("n\n"));
    EXPECT_EQ(slurp(p), "n\n");
  }
}

TEST(LogFile, SetupKeeps39999AndRestartsAt40000) {
  TempDir dir;
  fs::path a = dir.path / "a.log", b = dir.path / "b.log";
  fill(a, 39999);
  fill(b, 40000);
  FileOutput oa(a), ob(b);
  ASSERT_TRUE(oa.open_at_setup());
  ASSERT_TRUE(ob.open_at_setup());
  EXPECT_EQ(fs::file_size(a), 39999u);
  EXPECT_EQ(fs::file_size(b), 0u);
}

TEST(LogFile, FailedWriteKeepsTheBytesForTheNextRecord) {
  TempDir dir;
  fs::path p = dir.path / "later" / "ovra.log";
  FileOutput out(p);
  auto first = out.write("one\n");
  ASSERT_FALSE(first);
  EXPECT_NE(first.error().find("No such file or directory (errno 2)"), std::string::npos) << first.error();
  fs::create_directories(p.parent_path());
  ASSERT_TRUE(out.write("two\n"));
  EXPECT_EQ(slurp(p), "one\ntwo\n");
}

TEST(Logging, InstallCreatesBothFilesAndFiltersDebug) {
  TempDir dir;
  fs::path folder = dir.path / "pro.kelv.ovra" / "logs";
  reset_for_tests();
  EXPECT_FALSE(enabled(Level::Error));  // nothing passes before the logger is installed
  write(Level::Error, "app_lib", "dropped");
  ASSERT_TRUE(install_logging(folder, "Ovra"));
  EXPECT_EQ(fs::file_size(folder / "Ovra.log"), 0u);
  EXPECT_EQ(fs::file_size(folder / "ovra.log"), 0u);
  EXPECT_TRUE(enabled(Level::Info));
  EXPECT_FALSE(enabled(Level::Debug));
  EXPECT_FALSE(enabled(Level::Trace));
  OVRA_DEBUG("app_lib", "debug");
  OVRA_LOG(Level::Trace, "shell", "trace");
  OVRA_WARN("app_lib", "Autostart default: x");
  OVRA_INFO("app_lib::prompt", "prompt window shown");
  OVRA_ERROR("app_lib::prompt", "prompt show failed: y");
  for (const char* name : {"Ovra.log", "ovra.log"}) {
    std::string text = slurp(folder / name);
    EXPECT_EQ(text.find("debug"), std::string::npos);
    EXPECT_EQ(text.find("trace"), std::string::npos);
    EXPECT_EQ(text.find("dropped"), std::string::npos);
    EXPECT_NE(text.find("][app_lib][WARN] Autostart default: x\n"), std::string::npos) << name;
    EXPECT_NE(text.find("][app_lib::prompt][INFO] prompt window shown\n"), std::string::npos);
    EXPECT_NE(text.find("][app_lib::prompt][ERROR] prompt show failed: y\n"), std::string::npos);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
  }
  reset_for_tests();
}

TEST(Logging, InstallFailsWhenTheFolderCannotBeMade) {
  TempDir dir;
  fill(dir.path / "file", 1);
  auto r = install_logging(dir.path / "file" / "logs", "Ovra");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("cannot create the log folder"), std::string::npos);
}
