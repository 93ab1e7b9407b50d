#include "shell/webkitgtk/gl_renderer.hpp"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <cctype>

namespace ovra::shell::webkitgtk {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Whether `name` is one of the blank-separated words of an EGL extension string.
bool has_extension(const char* list, std::string_view name) {
  if (!list) return false;
  std::string_view rest(list);
  while (!rest.empty()) {
    size_t end = rest.find(' ');
    if (rest.substr(0, end) == name) return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

// The renderer string of a fresh OpenGL ES 2 context on `dpy` (initialised), made
// current on a 1x1 pbuffer, or without a surface where the display allows that.
std::optional<std::string> renderer_on(EGLDisplay dpy) {
  if (!eglBindAPI(EGL_OPENGL_ES_API)) return std::nullopt;
  const bool surfaceless = has_extension(eglQueryString(dpy, EGL_EXTENSIONS), "EGL_KHR_surfaceless_context");
  const EGLint config_attrs[] = {EGL_SURFACE_TYPE, surfaceless ? 0 : EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE,
                                 EGL_OPENGL_ES2_BIT, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint count = 0;
  if (!eglChooseConfig(dpy, config_attrs, &config, 1, &count) || count < 1) return std::nullopt;
  const EGLint context_attrs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  EGLContext context = eglCreateContext(dpy, config, EGL_NO_CONTEXT, context_attrs);
  if (context == EGL_NO_CONTEXT) return std::nullopt;
  EGLSurface surface = EGL_NO_SURFACE;
  if (!surfaceless) {
    const EGLint pbuffer_attrs[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
    surface = eglCreatePbufferSurface(dpy, config, pbuffer_attrs);
  }
  std::optional<std::string> renderer;
  if ((surfaceless || surface != EGL_NO_SURFACE) && eglMakeCurrent(dpy, surface, surface, context)) {
    if (const GLubyte* r = glGetString(GL_RENDERER)) renderer = reinterpret_cast<const char*>(r);
    eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  }
  if (surface != EGL_NO_SURFACE) eglDestroySurface(dpy, surface);
  eglDestroyContext(dpy, context);
  return renderer;
}

// The default GDK display's EGL display, initialised; EGL_NO_DISPLAY when there is none.
EGLDisplay open_default_display() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return EGL_NO_DISPLAY;
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  EGLDisplay dpy = EGL_NO_DISPLAY;
  const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (has_extension(client, "EGL_KHR_platform_base") || has_extension(client, "EGL_EXT_platform_base"))
    dpy = eglGetPlatformDisplay(EGL_PLATFORM_X11_KHR, xdisplay, nullptr);
  if (dpy == EGL_NO_DISPLAY) dpy = eglGetDisplay(reinterpret_cast<EGLNativeDisplayType>(xdisplay));
  if (dpy == EGL_NO_DISPLAY) return EGL_NO_DISPLAY;
  EGLint major = 0, minor = 0;
  if (!eglInitialize(dpy, &major, &minor)) return EGL_NO_DISPLAY;
  return dpy;
}

void close_display(EGLDisplay dpy) {
  eglTerminate(dpy);
  eglReleaseThread();
}

// What the display's device and driver say (see software_gl_from_device), read through the
// EGL extensions that tell them.
std::optional<bool> software_gl_of_device(EGLDisplay dpy) {
  const char* device_extensions = nullptr;
  const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (has_extension(client, "EGL_EXT_device_query") || has_extension(client, "EGL_EXT_device_base")) {
    auto query_display =
        reinterpret_cast<PFNEGLQUERYDISPLAYATTRIBEXTPROC>(eglGetProcAddress("eglQueryDisplayAttribEXT"));
    auto query_device =
        reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(eglGetProcAddress("eglQueryDeviceStringEXT"));
    EGLAttrib device = 0;
    if (query_display && query_device && query_display(dpy, EGL_DEVICE_EXT, &device) && device)
      device_extensions = query_device(reinterpret_cast<EGLDeviceEXT>(device), EGL_EXTENSIONS);
  }
  const char* driver = nullptr;
  if (has_extension(eglQueryString(dpy, EGL_EXTENSIONS), "EGL_MESA_query_driver")) {
    auto driver_name =
        reinterpret_cast<PFNEGLGETDISPLAYDRIVERNAMEPROC>(eglGetProcAddress("eglGetDisplayDriverName"));
    if (driver_name) driver = driver_name(dpy);
  }
  return software_gl_from_device(device_extensions, driver);
}

}  // namespace

std::optional<bool> software_gl_from_device(const char* device_extensions, const char* driver_name) {
  if (has_extension(device_extensions, "EGL_MESA_device_software")) return true;
  const std::string_view driver = driver_name ? driver_name : "";
  for (std::string_view software : {"swrast", "kms_swrast", "softpipe", "llvmpipe"})
    if (driver == software) return true;
  // Layered drivers draw with whatever lies beneath them: only their renderer tells.
  if (driver.empty() || driver == "zink" || driver == "d3d12") return std::nullopt;
  // A named driver of a GPU device (a DRM node).
  if (has_extension(device_extensions, "EGL_EXT_device_drm") ||
      has_extension(device_extensions, "EGL_EXT_device_drm_render_node"))
    return false;
  return std::nullopt;
}

std::optional<bool> default_display_software_gl(bool may_make_context) {
  EGLDisplay dpy = open_default_display();
  if (dpy == EGL_NO_DISPLAY) return std::nullopt;
  std::optional<bool> software = software_gl_of_device(dpy);
  if (!software && may_make_context) {
    if (std::optional<std::string> renderer = renderer_on(dpy)) software = is_software_gl_renderer(*renderer);
  }
  close_display(dpy);
  return software;
}

bool is_software_gl_renderer(std::string_view renderer) {
  const std::string r = lower(renderer);
  for (std::string_view word :
       {"llvmpipe", "softpipe", "software rasterizer", "swiftshader", "basic render driver"})
    if (r.find(word) != std::string::npos) return true;
  // OpenSWR names itself "SWR (LLVM ..., ... bits)".
  return r == "swr" || r.starts_with("swr ");
}

std::optional<std::string> default_display_gl_renderer() {
  EGLDisplay dpy = open_default_display();
  if (dpy == EGL_NO_DISPLAY) return std::nullopt;
  std::optional<std::string> renderer = renderer_on(dpy);
  close_display(dpy);
  return renderer;
}

}  // namespace ovra::shell::webkitgtk
