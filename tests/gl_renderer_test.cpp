// Telling a software GL from a GPU by its renderer string or by what EGL tells of the
// display's device and driver, and reading both on a real X display (an Xvfb of the test's
// own: it has no direct rendering, so its GL is always the software one, whatever the
// machine's GPU).
#include "shell/webkitgtk/gl_renderer.hpp"
#include "support/xvfb.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <optional>
#include <string>

using ovra::shell::webkitgtk::default_display_gl_renderer;
using ovra::shell::webkitgtk::default_display_software_gl;
using ovra::shell::webkitgtk::is_software_gl_renderer;
using ovra::shell::webkitgtk::software_gl_from_device;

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

TEST(GlRenderer, TellsSoftwareFromTheDeviceAndDriverOrLeavesItToTheRenderer) {
  struct Case {
    const char* device;
    const char* driver;
    std::optional<bool> software;
  } cases[] = {
      // Mesa's software device, with or without a render node beside it (an Xvfb has both)
      {"EGL_MESA_device_software EGL_EXT_device_drm_render_node", "swrast", true},
      {"EGL_MESA_device_software", nullptr, true},
      // software rasterizers on a display device of their own (a virtual machine's plain
      // display adapter), known by their driver's name
      {"EGL_EXT_device_drm EGL_EXT_device_drm_render_node", "kms_swrast", true},
      {nullptr, "swrast", true},
      // GPU drivers of a DRM device
      {"EGL_EXT_device_drm EGL_EXT_device_drm_render_node", "iris", false},
      {"EGL_EXT_device_drm_render_node", "radeonsi", false},
      {"EGL_EXT_device_drm", "virtio_gpu", false},
      // layered drivers run on a GPU or on a software rasterizer: only the renderer tells
      {"EGL_EXT_device_drm EGL_EXT_device_drm_render_node", "zink", std::nullopt},
      {"EGL_EXT_device_drm", "d3d12", std::nullopt},
      // nothing to go by: a driver without a device, a device without a driver, neither
      {nullptr, "nvidia", std::nullopt},
      {"EGL_EXT_device_drm", nullptr, std::nullopt},
      {"EGL_EXT_device_drm", "", std::nullopt},
      {nullptr, nullptr, std::nullopt},
      // a longer extension name is not the one asked for
      {"EGL_MESA_device_software_x", nullptr, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(software_gl_from_device(c.device, c.driver), c.software)
        << (c.device ? c.device : "(no device)") << " / " << (c.driver ? c.driver : "(no driver)");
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
  // Without a context, the device and driver give the same answer as the renderer, and the
  // renderer can still be read after them.
  EXPECT_EQ(default_display_software_gl(/*may_make_context=*/false), std::optional<bool>(true));
  EXPECT_EQ(default_display_software_gl(), std::optional<bool>(true));
  EXPECT_EQ(default_display_gl_renderer(), renderer);
}
