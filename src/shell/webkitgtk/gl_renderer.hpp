#pragma once
// The engine composites its pages with the display's GL. Where that GL is a software
// rasterizer (no GPU, or no driver for it: virtual machines, remote desktops, a bare X
// server), compositing each animation frame costs several cores, and drawing straight
// into the window's backing store costs a fraction of that. These tell the two apart.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace ovra::shell::webkitgtk {

/// True when `renderer` (a GL_RENDERER string) names a software rasterizer: llvmpipe,
/// softpipe, the classic software rasterizer, OpenSWR, SwiftShader, Windows' basic
/// render driver, or a layered driver (zink, D3D12) running on one of them.
bool is_software_gl_renderer(std::string_view renderer);

/// What EGL tells of a display without a context, its device's extensions and its driver's
/// name (either may be null): true or false when they settle whether its GL is a software
/// rasterizer, nothing when only a context's renderer can (a layered driver such as zink or
/// D3D12 runs on whatever lies beneath it; an EGL without these queries says nothing).
std::optional<bool> software_gl_from_device(const char* device_extensions, const char* driver_name);

/// Whether the default GDK display's GL (X11 only) is a software rasterizer: from its EGL
/// device and driver where they tell, else from the renderer of a context made for the
/// question (on a software rasterizer making that context alone takes a tenth of a second
/// or more). Nothing when neither can be read.
/// With `may_make_context` false, only the device and driver are asked. Call it before the
/// engine starts: it terminates the EGL display it used.
std::optional<bool> default_display_software_gl(bool may_make_context = true);

/// The environment, name and value, that tells the engine to draw without GL compositing and
/// to skip its GL set-up for it: put in place before its first context where the display's GL
/// is a software rasterizer (the host and the start benchmark's bare window alike).
inline constexpr std::pair<const char*, const char*> kNoCompositingEnvironment[] = {
    {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
    {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
};

/// The GL_RENDERER of an OpenGL ES context on the default GDK display (X11 only),
/// through EGL as the engine itself reaches that display; nothing when no context can
/// be made. Call it before the engine starts: it terminates the EGL display it used.
std::optional<std::string> default_display_gl_renderer();

}  // namespace ovra::shell::webkitgtk
