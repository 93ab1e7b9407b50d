// The settings store on real files in a temporary LOCALAPPDATA.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>

#include "icon/store.hpp"
#include "support/faulty_writes.hpp"
#include "support/temp_dir.hpp"

using ovra::store::store_get_blocking;
using ovra::store::store_set_blocking;
using ovra::test::ScopedEnv;
using ovra::test::TempDir;

namespace {

class StoreTest : public ::testing::Test {
 protected:
  TempDir base;
  ScopedEnv env{"LOCALAPPDATA", base.path().c_str()};
  std::filesystem::path folder() const { return base.path() / "pro.kelv.ovra" / "store"; }
};

mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

}  // namespace

TEST_F(StoreTest, WritesAndReadsBack) {
  auto missing = store_get_blocking("ovra_events");
  ASSERT_TRUE(missing.has_value()) << missing.error();
  EXPECT_FALSE(missing->has_value());

  ASSERT_TRUE(store_set_blocking("ovra_toolTabs", R"([{"id":"t1"}])"));
  EXPECT_EQ(ovra::test::read_file(folder() / "ovra_toolTabs.json"), R"([{"id":"t1"}])");
  EXPECT_EQ(store_get_blocking("ovra_toolTabs")->value(), R"([{"id":"t1"}])");

  ASSERT_TRUE(store_set_blocking("empty", ""));
  auto empty = store_get_blocking("empty");
  ASSERT_TRUE(empty.has_value() && empty->has_value());
  EXPECT_EQ(**empty, "");

  const std::string text = "Zürich → 東京 \xF0\x9F\x94\xA5";
  ASSERT_TRUE(store_set_blocking("ovra.clocks", text));
  EXPECT_EQ(store_get_blocking("ovra.clocks")->value(), text);

  // "." and ".." stay inside the folder: the file name always gets ".json".
  ASSERT_TRUE(store_set_blocking("..", "dots"));
  EXPECT_EQ(ovra::test::read_file(folder() / "...json"), "dots");

  const std::string huge(20u << 20, 'v');
  ASSERT_TRUE(store_set_blocking("huge", huge));
  EXPECT_EQ(store_get_blocking("huge")->value(), huge);

  EXPECT_EQ(mode_of(base.path() / "pro.kelv.ovra"), 0700u);
  EXPECT_EQ(mode_of(folder()), 0700u);
  EXPECT_EQ(mode_of(folder() / "ovra_toolTabs.json"), 0600u);
  EXPECT_FALSE(std::filesystem::exists(folder() / "ovra_toolTabs.tmp"));
}

TEST_F(StoreTest, RefusesBadKeysBeforeTouchingTheDisk) {
  using namespace std::string_literals;
  for (const std::string& key :
       {"a/b"s, "a b"s, "\xC3\xA9t\xC3\xA9"s, ""s, "..\\x"s, "k\n"s, "a:b"s, "a\0b"s}) {
    SCOPED_TRACE(key);
    auto w = store_set_blocking(key, "v");
    ASSERT_FALSE(w.has_value());
    EXPECT_EQ(w.error(), "bad store key: " + key);
    auto r = store_get_blocking(key);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "bad store key: " + key);
  }
  EXPECT_FALSE(std::filesystem::exists(base.path() / "pro.kelv.ovra"));
}

TEST(StoreBase, WhereTheStoreLives) {
  TempDir data;
  {
    ScopedEnv a("LOCALAPPDATA", nullptr), b("XDG_DATA_HOME", data.path().c_str());
    ASSERT_TRUE(store_set_blocking("k", "v"));
    EXPECT_EQ(ovra::test::read_file(data.path() / "pro.kelv.ovra" / "store" / "k.json"), "v");
  }
  for (const char* bad : {"", "\xFF\xFE"}) {
    ScopedEnv a("LOCALAPPDATA", bad);
    EXPECT_EQ(store_set_blocking("k", "v").error(), "no LOCALAPPDATA");
    EXPECT_EQ(store_get_blocking("k").error(), "no LOCALAPPDATA");
  }
  {
    ScopedEnv a("LOCALAPPDATA", nullptr), b("XDG_DATA_HOME", nullptr), c("HOME", nullptr);
    // HOME then comes from the password database, which always names one for the
    // test user, so the store resolves.
    auto dir = ovra::store::store_dir();
    EXPECT_TRUE(dir.has_value() || dir.error() == "no LOCALAPPDATA");
  }
  {
    ovra::test::write_file(data.path() / "file", "x");
    ScopedEnv a("LOCALAPPDATA", (data.path() / "file").c_str());
    EXPECT_EQ(store_get_blocking("k").error(), "could not create the store: Not a directory (errno 20)");
  }
}

TEST_F(StoreTest, ReadFailuresOtherThanMissing) {
  ASSERT_TRUE(store_set_blocking("k", "v"));
  ovra::test::write_file(folder() / "bad.json", "ok\xC3(");
  EXPECT_EQ(store_get_blocking("bad").error(), "could not read bad: stream did not contain valid UTF-8");
  std::filesystem::create_directory(folder() / "dir.json");
  EXPECT_EQ(store_get_blocking("dir").error(), "could not read dir: Is a directory (errno 21)");
  ASSERT_EQ(::mkfifo((folder() / "fifo.json").c_str(), 0600), 0);
  EXPECT_EQ(store_get_blocking("fifo").error(), "could not read fifo: Invalid argument (errno 22)");
}

TEST_F(StoreTest, UserDeletionsAreRecovered) {
  ASSERT_TRUE(store_set_blocking("k", "v"));
  std::filesystem::remove(folder() / "k.json");
  EXPECT_FALSE(store_get_blocking("k")->has_value());
  std::filesystem::remove_all(base.path() / "pro.kelv.ovra");
  EXPECT_FALSE(store_get_blocking("k")->has_value());
  EXPECT_TRUE(std::filesystem::is_directory(folder()));
  std::filesystem::remove_all(base.path() / "pro.kelv.ovra");
  ASSERT_TRUE(store_set_blocking("k", "again"));
  EXPECT_EQ(store_get_blocking("k")->value(), "again");
}

TEST_F(StoreTest, FailedWriteLeavesTheOldValue) {
  ASSERT_TRUE(store_set_blocking("k", "old"));
  // The temporary name is taken by a folder: the write fails at its first step.
  std::filesystem::create_directory(folder() / "k.tmp");
  auto w = store_set_blocking("k", "new");
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error(), "could not write k: Is a directory (errno 21)");
  EXPECT_EQ(store_get_blocking("k")->value(), "old");
  std::filesystem::remove(folder() / "k.tmp");

  // A link planted at the temporary name is not written through.
  TempDir outside;
  std::filesystem::create_symlink(outside / "victim", folder() / "k.tmp");
  w = store_set_blocking("k", "new");
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error(), "could not write k: Too many levels of symbolic links (errno 40)");
  EXPECT_FALSE(std::filesystem::exists(outside / "victim"));
  std::filesystem::remove(folder() / "k.tmp");

  // A temporary file left from before is truncated and reused.
  ovra::test::write_file(folder() / "k.tmp", "leftover that is longer than the value");
  ASSERT_TRUE(store_set_blocking("k", "new"));
  EXPECT_EQ(store_get_blocking("k")->value(), "new");

  // A write that fails after its temporary file was made removes it: with a key of 251
  // characters the temporary name still fits in a file name, the value file's does not.
  const std::string long_key(251, 'k');
  w = store_set_blocking(long_key, "v");
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error(), "could not replace " + long_key + ": File name too long (errno 36)");
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(folder()))
    left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"k.json", "writer.lock"}));
  ASSERT_TRUE(store_set_blocking(std::string(250, 'k'), "v"));
}

// A disk that fills up during a write, at once or after a short write: the old value
// stays whole, the temporary file goes, and the next write goes through.
TEST_F(StoreTest, ADiskThatFillsUpMidWriteKeepsTheOldValue) {
  ASSERT_TRUE(store_set_blocking("k", "old value"));
  ovra::test::FaultyWrites faults;
  constexpr long kFull = ovra::test::FaultyWrites::kFail;
  for (const std::vector<long>& script : {std::vector<long>{kFull}, {3, kFull}, {3, 2, kFull}}) {
    faults.script(script);
    auto w = store_set_blocking("k", "a new and longer value", faults.call());
    ASSERT_FALSE(w.has_value());
    EXPECT_EQ(w.error(), "could not write k: No space left on device (errno 28)");
    EXPECT_EQ(store_get_blocking("k")->value(), "old value");
    EXPECT_FALSE(std::filesystem::exists(folder() / "k.tmp"));
  }
  // Short writes alone are carried on to the end.
  faults.script({1, 1, 5});
  ASSERT_TRUE(store_set_blocking("k", "a new and longer value", faults.call()));
  EXPECT_EQ(store_get_blocking("k")->value(), "a new and longer value");
  EXPECT_GE(faults.calls(), 4u);
}

TEST_F(StoreTest, PoisonedWriterLockRefusesEveryWrite) {
  ASSERT_TRUE(store_set_blocking("k", "old"));
  ovra::store::STORE_WRITER_LOCK.poison();
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(store_set_blocking("k", "new").error(), "settings writer unavailable");
  EXPECT_EQ(store_get_blocking("k")->value(), "old");  // reads take no lock
}

// Two processes of the same user (two sessions) write one key in a loop while this one
// reads it: every read sees one whole value, never a mixture or a cut.
TEST_F(StoreTest, TwoProcessesWritingOneKeyNeverMix) {
  const std::size_t size = 256 * 1024;
  ASSERT_TRUE(store_set_blocking("shared", std::string(size, 'A')));
  pid_t writers[2];
  for (int w = 0; w < 2; ++w) {
    writers[w] = ::fork();
    ASSERT_GE(writers[w], 0);
    if (writers[w] == 0) {
      const std::string value(size, w == 0 ? 'A' : 'B');
      for (int i = 0; i < 150; ++i)
        if (!store_set_blocking("shared", value)) ::_exit(1);
      ::_exit(0);
    }
  }
  int reads = 0, bad = 0, failed_writers = 0;
  bool done[2] = {false, false};
  for (;;) {
    int alive = 0;
    for (int w = 0; w < 2; ++w) {
      if (done[w]) continue;
      int status = 0;
      if (::waitpid(writers[w], &status, WNOHANG) == 0) {
        ++alive;
      } else {
        done[w] = true;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed_writers;
      }
    }
    auto r = store_get_blocking("shared");
    ++reads;
    if (!r || !r->has_value() || (*r)->size() != size ||
        (*r)->find_first_not_of((**r)[0]) != std::string::npos)
      ++bad;
    if (alive == 0) break;
  }
  EXPECT_EQ(failed_writers, 0);
  EXPECT_EQ(bad, 0) << "of " << reads << " reads";
  auto last = store_get_blocking("shared");
  ASSERT_TRUE(last && last->has_value());
  EXPECT_EQ((*last)->size(), size);
  EXPECT_EQ((*last)->find_first_not_of((**last)[0]), std::string::npos);
}
