// Application icons from desktop entries and the icon theme, in a temporary data folder.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <gtest/gtest.h>

#include "icon/app_icon.hpp"
#include "support/temp_dir.hpp"

using ovra::icon::extract_icon_data_url;
using ovra::icon::is_pseudo_path;

namespace {

// One data folder for the whole program: GIO reads XDG_DATA_DIRS once per process.
struct IconWorld : ::testing::Environment {
  static inline ovra::test::TempDir* dir = nullptr;
  void SetUp() override {
    dir = new ovra::test::TempDir();
    auto apps = dir->path() / "share" / "applications";
    auto bin = dir->path() / "bin";
    std::filesystem::create_directories(apps);
    std::filesystem::create_directories(bin);
    for (const char* tool : {"tool-a", "tool-b", "tool-c", "plain"}) {
      ovra::test::write_file(bin / tool, "#!/bin/sh\n");
      std::filesystem::permissions(bin / tool, std::filesystem::perms::owner_all);
    }
    // A 48 by 48 icon: left half fully transparent, right half opaque red.
    GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 48, 48);
    guchar* px = gdk_pixbuf_get_pixels(pb);
    int stride = gdk_pixbuf_get_rowstride(pb);
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 48; ++x) {
        guchar* p = px + y * stride + x * 4;
        p[0] = 255, p[1] = 0, p[2] = 0, p[3] = x < 24 ? 0 : 255;
      }
    gdk_pixbuf_save(pb, (dir->path() / "half.png").c_str(), "png", nullptr, nullptr);
    g_object_unref(pb);
    auto entry = [&](const char* name, const std::string& exec, const std::string& icon) {
      ovra::test::write_file(apps / (std::string(name) + ".desktop"),
                             "[Desktop Entry]\nType=Application\nName=" + std::string(name) +
                                 "\nExec=" + exec + " %U\nIcon=" + icon + "\n");
    };
    entry("tool-a", (bin / "tool-a").string(), (dir->path() / "half.png").string());
    entry("tool-b", "tool-b", (dir->path() / "half.png").string());  // found through PATH
    entry("tool-c", (bin / "tool-c").string(), "ovra-test-no-such-icon");
    ::setenv("XDG_DATA_DIRS", ((dir->path() / "share").string() + ":/usr/local/share:/usr/share").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir->path() / "home-data").c_str(), 1);
    ::setenv("PATH", (bin.string() + ":" + std::getenv("PATH")).c_str(), 1);
  }
  void TearDown() override { delete dir; }
  static std::string bin(const char* name) { return (dir->path() / "bin" / name).string(); }
};
const auto* const world = ::testing::AddGlobalTestEnvironment(new IconWorld);

GdkPixbuf* decode(const std::string& url) {
  const std::string prefix = "data:image/png;base64,";
  EXPECT_EQ(url.rfind(prefix, 0), 0u);
  gsize len = 0;
  guchar* png = g_base64_decode(url.c_str() + prefix.size(), &len);
  EXPECT_GT(len, 8u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(png), 8), "\x89PNG\r\n\x1a\n");
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  gdk_pixbuf_loader_write(loader, png, len, nullptr);
  gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* pb = gdk_pixbuf_loader_get_pixbuf(loader);
  if (pb != nullptr) g_object_ref(pb);
  g_object_unref(loader);
  g_free(png);
  return pb;
}

bool cached(const std::string& path) {
  auto g = ovra::icon::ICON_CACHE.lock.lock();
  return ovra::icon::ICON_CACHE.entries.contains(path);
}

}  // namespace

TEST(AppIcon, PseudoPaths) {
  struct Case {
    const char* path;
    bool pseudo;
  };
  for (const auto& c :
       {Case{"\\\\KERNEL\\SYSTEM", true}, Case{"\\\\kernel\\system", true},
        Case{"\\\\kernel\\systemx", false}, Case{"OVRA:kernel-udp:10.0.0.1", true}, Case{"ovra:", true},
        Case{"Session:3", true}, Case{"sess", false}, Case{"ovra", false}, Case{"/usr/bin/ovra:x", false}}) {
    EXPECT_EQ(is_pseudo_path(c.path), c.pseudo) << c.path;
  }
  auto r = extract_icon_data_url("session:3");
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->has_value());
  EXPECT_FALSE(cached("session:3"));
}

TEST(AppIcon, FromTheDesktopEntryWithItsAlpha) {
  for (const char* tool : {"tool-a", "tool-b"}) {
    SCOPED_TRACE(tool);
    auto r = extract_icon_data_url(IconWorld::bin(tool));
    ASSERT_TRUE(r.has_value()) << r.error();
    ASSERT_TRUE(r->has_value());
    GdkPixbuf* pb = decode(**r);
    ASSERT_NE(pb, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(pb), ovra::icon::kIconSize);
    EXPECT_EQ(gdk_pixbuf_get_height(pb), ovra::icon::kIconSize);
    ASSERT_TRUE(gdk_pixbuf_get_has_alpha(pb));
    const guchar* px = gdk_pixbuf_get_pixels(pb);
    int stride = gdk_pixbuf_get_rowstride(pb);
    EXPECT_EQ(px[16 * stride + 2 * 4 + 3], 0);  // transparent half stays transparent
    const guchar* right = px + 16 * stride + 29 * 4;
    EXPECT_EQ(right[0], 255);
    EXPECT_EQ(right[3], 255);
    g_object_unref(pb);
  }
}

TEST(AppIcon, CachedOncePerPathAsSpelled) {
  const std::string path = IconWorld::bin("tool-a");
  auto first = extract_icon_data_url(path);
  ASSERT_TRUE(first && first->has_value());
  EXPECT_TRUE(cached(path));
  // The icon file goes away: the cached answer is used, nothing is extracted again.
  auto png = IconWorld::dir->path() / "half.png";
  std::string saved = ovra::test::read_file(png);
  std::filesystem::remove(png);
  auto second = extract_icon_data_url(path);
  ovra::test::write_file(png, saved);
  ASSERT_TRUE(second && second->has_value());
  EXPECT_EQ(**second, **first);
  // Another spelling is another entry (and on Linux another, missing file).
  std::string upper = path;
  upper.back() = 'A';
  auto other = extract_icon_data_url(upper);
  ASSERT_TRUE(other.has_value());
  EXPECT_FALSE(other->has_value());
  EXPECT_TRUE(cached(upper));
}

TEST(AppIcon, GenericIconForAnExecutableWithoutEntry) {
  auto r = extract_icon_data_url(IconWorld::bin("plain"));
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_TRUE(r->has_value()) << "the theme's generic executable icon";
  GdkPixbuf* pb = decode(**r);
  ASSERT_NE(pb, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(pb), ovra::icon::kIconSize);
  g_object_unref(pb);
}

TEST(AppIcon, MissingFileIsRememberedExistingFileIsAskedAgain) {
  const std::string gone = (IconWorld::dir->path() / "bin" / "deleted-tool").string();
  auto r = extract_icon_data_url(gone);
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->has_value());
  EXPECT_TRUE(cached(gone));

  // An entry whose icon the theme does not have: no icon this time, not remembered.
  const std::string present = IconWorld::bin("tool-c");
  r = extract_icon_data_url(present);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_FALSE(r->has_value());
  EXPECT_FALSE(cached(present));
}

TEST(AppIconZ, PoisonedCache) {
  ovra::icon::ICON_CACHE.lock.poison();
  auto r = extract_icon_data_url(IconWorld::bin("tool-a"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "icon cache poisoned");
  // Pseudo-paths never reach the cache.
  EXPECT_TRUE(extract_icon_data_url("ovra:x").has_value());
}
