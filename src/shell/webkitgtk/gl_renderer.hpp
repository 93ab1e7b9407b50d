#pragma once
// The engine composites its pages with the display's GL. Where that GL is a software
// rasterizer (no GPU, or no driver for it: virtual machines, remote desktops, a bare X
// server), compositing each animation frame costs several cores, and drawing straight
// into the window's backing store costs a fraction of that. These tell the two apart.
#include <optional>
#include <string>
#include <string_view>

namespace ovra::shell::webkitgtk {

/// True when `renderer` (a GL_RENDERER string) names a software rasterizer: llvmpipe,
/// softpipe, the classic software rasterizer, OpenSWR, SwiftShader, Windows' basic
/// render driver, or a layered driver (zink, D3D12) running on one of them.
bool is_software_gl_renderer(std::string_view renderer);

/// The GL_RENDERER of an OpenGL ES context on the default GDK display (X11 only),
/// through EGL as the engine itself reaches that display; nothing when no context can
/// be made. Call it before the engine starts: it terminates the EGL display it used.
std::optional<std::string> default_display_gl_renderer();

}  // namespace ovra::shell::webkitgtk
