// The rules for files that pages download: which downloads may go ahead, the safe file
// name, the numbered names of copies, and saving into a real folder without ever writing
// over what is there.
#include "shell/downloads.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.hpp"

namespace ovra::shell {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

TEST(Downloads, OnlyThePagesOwnDataMayBeDownloaded) {
  struct Case {
    const char* page;
    const char* request;
    bool allowed;
  } cases[] = {
      {"ovra://app/index.html", "blob:ovra://app/6f1c2a9e-0d1b-4c55-9a43-1b2c3d4e5f60", true},
      {"ovra://app/index.html#tools", "data:application/octet-stream;base64,aGk=", true},
      {"ovra://app/index.html", "blob:ovra://application/6f1c", false},   // another origin's prefix
      {"ovra://app/index.html", "blob:ovra://app/", false},               // no blob id
      {"ovra://app/index.html", "blob:https://example.com/6f1c", false},  // an outside page's blob
      {"ovra://app/index.html", "https://example.com/setup.exe", false},
      {"ovra://app/index.html", "ovra://app/assets/index.js", false},  // the page's own files
      {"ovra://app/index.html", "file:///etc/passwd", false},
      {"https://example.com/", "blob:ovra://app/6f1c", false},  // the view shows no page of ours
      {"https://example.com/", "data:text/plain,hi", false},
      {"", "data:text/plain,hi", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(download_allowed(c.page, c.request), c.allowed) << c.page << " " << c.request;
}

TEST(Downloads, SuggestedNamesBecomePlainFileNames) {
  struct Case {
    std::string suggested;
    std::string name;
  } cases[] = {
      {"id_ed25519", "id_ed25519"},
      {"id_ed25519.pub", "id_ed25519.pub"},
      {"../../.ssh/authorized_keys", "_.._.ssh_authorized_keys"},  // separators, leading dots
      {"..\\..\\evil.bat", "_.._evil.bat"},
      {"/etc/passwd", "_etc_passwd"},
      {"..", "download"},
      {".", "download"},
      {".bashrc", "bashrc"},
      {" . .hidden key ", "hidden key"},
      {"a\nb\rc\td\x1b[31me\x7f", "abcd[31me"},
      {"tab\xc2\x85next", "tabnext"},  // U+0085, a C1 control
      {std::string("nul\0name", 8), "nulname"},
      {"\x01\x02", "download"},
      {"", "download"},
      {"   ", "download"},
      {"schl\xc3\xbcssel \xe2\x80\x94 Ann.pem", "schl\xc3\xbcssel \xe2\x80\x94 Ann.pem"},  // UTF-8 kept
      {"bad\xff.txt", "bad\xef\xbf\xbd.txt"},                                              // repaired
  };
  for (const auto& c : cases) EXPECT_EQ(safe_download_name(c.suggested), c.name) << c.suggested;
}

TEST(Downloads, LongNamesAreCutAtACharacterBoundaryKeepingTheExtension) {
  std::string long_name;
  for (int i = 0; i < 150; ++i) long_name += "\xc3\xa9";  // 300 bytes of "é"
  const std::string safe = safe_download_name(long_name + ".pem");
  EXPECT_LE(safe.size(), 200u);
  EXPECT_TRUE(safe.ends_with("\xc3\xa9.pem")) << safe;
  const std::string plain = safe_download_name(long_name);
  EXPECT_EQ(plain.size(), 200u);
}

TEST(Downloads, CopiesAreNumberedBeforeTheExtension) {
  EXPECT_EQ(numbered_download_name("id_ed25519", 0), "id_ed25519");
  EXPECT_EQ(numbered_download_name("id_ed25519", 1), "id_ed25519 (1)");
  EXPECT_EQ(numbered_download_name("private.pem", 2), "private (2).pem");
  EXPECT_EQ(numbered_download_name("id_rsa.pub", 12), "id_rsa (12).pub");
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

TEST(Downloads, SavesPrivateFilesUnderTheFirstFreeNameAndNeverOverwrites) {
  TempDir dir;
  const fs::path folder = dir / "Downloads";  // missing: made on first use
  auto first = save_download(folder, "id_ed25519", "key one\n");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, folder / "id_ed25519");
  EXPECT_EQ(mode_of(*first), 0600u);
  EXPECT_EQ(mode_of(folder), 0700u);

  // Taken names: a file, a folder and a link (to a file the user owns) at the next names.
  test::write_file(folder / "id_ed25519 (1)", "mine");
  fs::create_directory(folder / "id_ed25519 (2)");
  test::write_file(dir / "target", "target");
  fs::create_symlink(dir / "target", folder / "id_ed25519 (3)");
  fs::create_symlink(dir / "nowhere", folder / "id_ed25519 (4)");  // dangling
  auto second = save_download(folder, "id_ed25519", "key two\n");
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, folder / "id_ed25519 (5)");
  EXPECT_EQ(test::read_file(*second), "key two\n");
  EXPECT_EQ(mode_of(*second), 0600u);
  EXPECT_EQ(test::read_file(folder / "id_ed25519"), "key one\n");
  EXPECT_EQ(test::read_file(folder / "id_ed25519 (1)"), "mine");
  EXPECT_EQ(test::read_file(dir / "target"), "target");
  EXPECT_FALSE(fs::exists(dir / "nowhere"));

  // A suggested path stays inside the folder.
  auto escaped = save_download(folder, "../outside", "x");
  ASSERT_TRUE(escaped) << escaped.error();
  EXPECT_EQ(*escaped, folder / "_outside");
  EXPECT_FALSE(fs::exists(dir / "outside"));
}

TEST(Downloads, AFolderThatCannotBeMadeIsAFailureNamingIt) {
  TempDir dir;
  test::write_file(dir / "file", "");
  auto saved = save_download(dir / "file" / "Downloads", "id_ed25519", "x");
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().find("cannot create "), std::string::npos) << saved.error();
  EXPECT_NE(saved.error().find("(errno "), std::string::npos) << saved.error();
}

}  // namespace
}  // namespace ovra::shell
