// Telling a software GL from a GPU by its renderer string, and reading that string on a
// real X display (an Xvfb of the test's own: it has no direct rendering, so its GL is
// always the software one, whatever the machine's GPU).
#include "shell/webkitgtk/gl_renderer.hpp"
#include "support/xvfb.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <string>

using ovra::shell::webkitgtk::default_display_gl_renderer;
using ovra::shell::webkitgtk::is_software_gl_renderer;

TEST(GlRenderer, TellsSoftwareRasterizersFromGpus) {
  struct Case {
    const char* renderer;
    bool software;
  } cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
      {"softpipe", true},
      {"Software Rasterizer", true},
      {"SWR (LLVM 11.0.1, 256 bits)", true},
      {"Google SwiftShader", true},
      {"D3D12 (Microsoft Basic Render Driver)", true},
      // Layered drivers name the driver beneath them.
      {"zink Vulkan 1.3(llvmpipe (LLVM 15.0.6, 256 bits))", true},
      {"zink Vulkan 1.3(NVIDIA GeForce RTX 3060 (NVIDIA_PROPRIETARY))", false},
      {"D3D12 (NVIDIA GeForce RTX 3080)", false},
      {"virgl (Mesa Intel(R) UHD Graphics 620 (KBL GT2))", false},
      // A GPU driver built with LLVM is no software rasterizer.
      {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false},
      {"SVGA3D; build: RELEASE; LLVM;", false},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
      {"NVIDIA GeForce GTX 1650/PCIe/SSE2", false},
      {"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_software_gl_renderer(c.renderer), c.software) << '"' << c.renderer << '"';
}

TEST(GlRenderer, ReadsTheRendererOfTheDisplaysGl) {
  ovra::test::OwnXvfb xvfb;
  if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb could not be started";
  setenv("DISPLAY", xvfb.display().c_str(), 1);
  gdk_set_allowed_backends("x11");
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  std::optional<std::string> renderer = default_display_gl_renderer();
  ASSERT_TRUE(renderer.has_value());
  EXPECT_TRUE(is_software_gl_renderer(*renderer)) << *renderer;
  // The display is left as found: a second reading works the same.
  EXPECT_EQ(default_display_gl_renderer(), renderer);
}
