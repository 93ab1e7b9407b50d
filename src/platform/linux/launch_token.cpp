// The launch's start-up token for the foreground hand-over of a second start.
//
// A window manager with focus-stealing prevention lets a window take the focus when
// the request carries a time after the user's last action elsewhere. A second start
// cannot map a window of its own, so it hands its launch time to the running instance:
// the desktop's start-up notification id when it was launched with one, else the X
// server's time now, in the "_TIME<time>" form that such ids carry it in.
#include "platform/instance.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <chrono>
#include <cstdlib>

namespace ovra::platform {
namespace {

int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// The X server's current time: a property change on a window of our own is answered
// with an event that carries it. Zero when there is no display or no answer in time.
unsigned long x_server_time() {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return 0;
  Display* d = XOpenDisplay(name);
  if (!d) return 0;
  auto* old_handler = XSetErrorHandler(ignore_x_error);
  XSetWindowAttributes attrs{};
  attrs.event_mask = PropertyChangeMask;
  const Window w = XCreateWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                                 CopyFromParent, CWEventMask, &attrs);
  XChangeProperty(d, w, XA_WM_NAME, XA_STRING, 8, PropModeAppend, nullptr, 0);
  XFlush(d);
  unsigned long time = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (time == 0) {
    XEvent ev;
    if (XCheckTypedWindowEvent(d, w, PropertyNotify, &ev)) {
      time = ev.xproperty.time;
      break;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
  }
  XDestroyWindow(d, w);
  XSync(d, False);
  XSetErrorHandler(old_handler);
  XCloseDisplay(d);
  return time;
}

}  // namespace

std::string launch_startup_token() {
  if (const char* id = std::getenv("DESKTOP_STARTUP_ID"); id && valid_startup_token(id)) return id;
  if (const unsigned long time = x_server_time()) return "_TIME" + std::to_string(time);
  return {};
}

}  // namespace ovra::platform
