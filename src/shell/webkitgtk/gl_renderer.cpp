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

}  // namespace

bool is_software_gl_renderer(std::string_view renderer) {
  const std::string r = lower(renderer);
  for (std::string_view word :
       {"llvmpipe", "softpipe", "software rasterizer", "swiftshader", "basic render driver"})
    if (r.find(word) != std::string::npos) return true;
  // OpenSWR names itself "SWR (LLVM ..., ... bits)".
  return r == "swr" || r.starts_with("swr ");
}

std::optional<std::string> default_display_gl_renderer() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return std::nullopt;
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  EGLDisplay dpy = EGL_NO_DISPLAY;
  const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (has_extension(client, "EGL_KHR_platform_base") || has_extension(client, "EGL_EXT_platform_base"))
    dpy = eglGetPlatformDisplay(EGL_PLATFORM_X11_KHR, xdisplay, nullptr);
  if (dpy == EGL_NO_DISPLAY) dpy = eglGetDisplay(reinterpret_cast<EGLNativeDisplayType>(xdisplay));
  if (dpy == EGL_NO_DISPLAY) return std::nullopt;
  EGLint major = 0, minor = 0;
  if (!eglInitialize(dpy, &major, &minor)) return std::nullopt;
  std::optional<std::string> renderer = renderer_on(dpy);
  eglTerminate(dpy);
  eglReleaseThread();
  return renderer;
}

}  // namespace ovra::shell::webkitgtk
