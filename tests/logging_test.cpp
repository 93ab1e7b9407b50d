// Logging: the line format in UTC, the level filter, the one private log file, the
// 40000-byte keep-one rotation at its boundaries, partly failed writes, and the GLib log.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtk/gtk.h>
#include <sys/stat.h>

#include <vector>

#include "logging.hpp"
#include "shell/shell.hpp"
#include "support/faulty_writes.hpp"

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
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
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

TEST(Logging, OneLogFileHoldsEachRecordOnce) {
  // "Ovra" and "ovra" name one file on the product's platform: one output, one count.
  EXPECT_EQ(log_file_names("Ovra"), std::vector<std::string>{"Ovra"});
  EXPECT_EQ(log_file_names("OVRA"), std::vector<std::string>{"OVRA"});
  EXPECT_EQ(log_file_names("Other"), (std::vector<std::string>{"Other", "ovra"}));

  TempDir dir;
  fs::path folder = dir.path / "pro.kelv.ovra" / "logs";
  reset_for_tests();
  EXPECT_FALSE(enabled(Level::Error));  // nothing passes before the logger is installed
  write(Level::Error, "app_lib", "dropped");
  ASSERT_TRUE(install_logging(folder, "Ovra"));
  EXPECT_EQ(fs::file_size(folder / "Ovra.log"), 0u);
  EXPECT_FALSE(fs::exists(folder / "ovra.log"));
  EXPECT_TRUE(enabled(Level::Info));
  EXPECT_FALSE(enabled(Level::Debug));
  EXPECT_FALSE(enabled(Level::Trace));
  OVRA_DEBUG("app_lib", "debug");
  OVRA_LOG(Level::Trace, "shell", "trace");
  OVRA_WARN("app_lib", "Autostart default: x");
  OVRA_INFO("app_lib::prompt", "prompt window shown");
  OVRA_ERROR("app_lib::prompt", "prompt show failed: y");
  reset_for_tests();
  std::string text = slurp(folder / "Ovra.log");
  std::vector<std::string> lines;
  for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(text.substr(at + 22, nl - at - 22));  // past "[date][time]"
  EXPECT_EQ(lines, (std::vector<std::string>{"[app_lib][WARN] Autostart default: x",
                                             "[app_lib::prompt][INFO] prompt window shown",
                                             "[app_lib::prompt][ERROR] prompt show failed: y"}));
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(folder), {}),
            std::vector<fs::path>{folder / "Ovra.log"});
}

TEST(Logging, FolderAndFileArePrivate) {
  auto mode = [](const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
  };
  TempDir dir;
  const mode_t old_umask = ::umask(022);
  {
    // Made afresh: every folder the host makes is 0700, the file 0600.
    fs::path folder = dir.path / "share" / "pro.kelv.ovra" / "logs";
    ASSERT_TRUE(install_logging(folder, "Ovra"));
    reset_for_tests();
    EXPECT_EQ(mode(dir.path / "share"), 0700u);
    EXPECT_EQ(mode(dir.path / "share" / "pro.kelv.ovra"), 0700u);
    EXPECT_EQ(mode(folder), 0700u);
    EXPECT_EQ(mode(folder / "Ovra.log"), 0600u);
  }
  {
    // Left open by an older version: the folder and the file are made private; a
    // parent that was there already keeps its mode; the records stay.
    fs::path base = dir.path / "open", folder = base / "logs";
    fs::create_directories(folder);
    ::chmod(base.c_str(), 0755);
    ::chmod(folder.c_str(), 0755);
    fill(folder / "Ovra.log", 10);
    ::chmod((folder / "Ovra.log").c_str(), 0644);
    ASSERT_TRUE(install_logging(folder, "Ovra"));
    reset_for_tests();
    EXPECT_EQ(mode(base), 0755u);
    EXPECT_EQ(mode(folder), 0700u);
    EXPECT_EQ(mode(folder / "Ovra.log"), 0600u);
    EXPECT_EQ(fs::file_size(folder / "Ovra.log"), 10u);
  }
  ::umask(old_umask);
}

TEST(LogFile, APartlyFailedWriteWritesOnlyTheRest) {
  TempDir dir;
  fs::path p = dir.path / "Ovra.log";
  // A file double over the real file: each scripted step lets through at most that
  // many bytes, or fails with the disk full; then writes go through whole.
  ovra::test::FaultyWrites faults;
  constexpr long kFull = ovra::test::FaultyWrites::kFail;
  FileOutput out(p, faults.call());
  ASSERT_TRUE(out.open_at_setup());
  faults.script({4, 3, kFull});  // "first line\n": 7 bytes reach the file, then the disk is full
  auto failed = out.write("first line\n");
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("No space left on device (errno 28)"), std::string::npos) << failed.error();
  EXPECT_EQ(slurp(p), "first l");
  faults.script({kFull});  // still full: nothing more reaches the file, nothing is doubled
  ASSERT_FALSE(out.write("second\n"));
  EXPECT_EQ(slurp(p), "first l");
  ASSERT_TRUE(out.write("third\n"));
  EXPECT_EQ(slurp(p), "first line\nsecond\nthird\n");
  EXPECT_EQ(out.byte_count(), fs::file_size(p));
  faults.script({0});  // a write that takes nothing is a failure, not an endless loop
  ASSERT_FALSE(out.write("fourth\n"));
  ASSERT_TRUE(out.write("fifth\n"));
  EXPECT_EQ(slurp(p), "first line\nsecond\nthird\nfourth\nfifth\n");
}

TEST(Logging, GlibAndGtkMessagesReachTheLogFile) {
  const std::vector<std::pair<int, Level>> levels = {
      {G_LOG_LEVEL_ERROR, Level::Error},
      {G_LOG_LEVEL_CRITICAL, Level::Error},
      {G_LOG_LEVEL_WARNING, Level::Warn},
      {G_LOG_LEVEL_MESSAGE, Level::Info},
      {G_LOG_LEVEL_INFO, Level::Info},
      {G_LOG_LEVEL_DEBUG, Level::Debug},
      {G_LOG_LEVEL_WARNING | G_LOG_FLAG_FATAL, Level::Warn},
  };
  for (const auto& [glib, level] : levels) EXPECT_EQ(ovra::shell::toolkit_log_level(glib), level) << glib;

  TempDir dir;
  ASSERT_TRUE(install_logging(dir.path, "Ovra"));
  ovra::shell::route_toolkit_log();
  ovra::shell::route_toolkit_log();  // a second call is harmless (GLib would abort on a second writer)
  // Real messages of GTK and GObject, raised without a display.
  gtk_window_set_title(nullptr, "x");
  GtkAdjustment* adj = gtk_adjustment_new(0, 0, 1, 1, 1, 1);
  g_object_set(adj, "no-such-property", 1, nullptr);
  g_object_unref(adj);
  g_message("a message of the program");
  g_debug("below the filter");
  reset_for_tests();
  g_message("after the logger: GLib's own road");

  std::string text = slurp(dir.path / "Ovra.log");
  EXPECT_NE(
      text.find("][glib][ERROR] Gtk: gtk_window_set_title: assertion 'GTK_IS_WINDOW (window)' failed\n"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find("][glib][WARN] GLib-GObject: "), std::string::npos) << text;
  EXPECT_NE(text.find("no-such-property"), std::string::npos) << text;
  EXPECT_NE(text.find("][glib][INFO] a message of the program\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("below the filter"), std::string::npos);
  EXPECT_EQ(text.find("GLib's own road"), std::string::npos);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
}

TEST(Logging, InstallFailsWhenTheFolderCannotBeMade) {
  TempDir dir;
  fill(dir.path / "file", 1);
  auto r = install_logging(dir.path / "file" / "logs", "Ovra");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("cannot create the log folder"), std::string::npos);
}
