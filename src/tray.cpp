#include "tray.hpp"

#include <memory>

#include "shell/runtime.hpp"
#include "shell/shell.hpp"

namespace ovra {
namespace {

constexpr std::string_view kMain = "main";

// The shell holds the icon until the process ends.
std::unique_ptr<shell::StatusNotifier>& tray_icon() {
  static auto* icon = new std::unique_ptr<shell::StatusNotifier>();
  return *icon;
}

}  // namespace

std::expected<void, std::string> build_tray(shell::Shell& app) {
  shell::TraySpec spec;
  spec.id = "ovra";
  spec.tooltip = "Ovra";
  const auto& icon = app.context().default_window_icon;
  spec.icon.width = icon.width;
  spec.icon.height = icon.height;
  if (icon.rgba)
    spec.icon.rgba.assign(icon.rgba, icon.rgba + static_cast<std::size_t>(icon.width) * icon.height * 4);
  spec.menu = {{"show", "Open Ovra", true}, {"quit", "Quit", true}};
  spec.menu_on_left_click = false;
  // The icon's events reach the shell on the main loop, while the shell runs.
  spec.on_menu = [&app](std::string_view id) { on_tray_menu_event(app, id); };
  spec.on_icon = [&app](const shell::TrayIconEvent& e) { on_tray_icon_event(app, e); };
  auto built = shell::StatusNotifier::create(std::move(spec));
  if (!built) return std::unexpected(built.error());
  tray_icon() = std::move(*built);
  // "Quit" is chosen through a menu event on the session bus: its reply, queued when
  // the loop ends, is written out before the process goes, so the tray host (or a
  // test) hears it.
  app.add_exit_step([] {
    if (tray_icon()) tray_icon()->flush();
  });
  return {};
}

void on_tray_menu_event(shell::Shell& app, std::string_view id) {
  if (id == "show")
    reveal_main_window(app);
  else if (id == "quit")
    app.quit(0);
}

void on_tray_icon_event(shell::Shell& app, const shell::TrayIconEvent& e) {
  using E = shell::TrayIconEvent;
  if (e.kind == E::Kind::click && e.button == E::Button::left && e.state == E::State::up)
    reveal_main_window(app);
}

void reveal_main_window(shell::Shell& app, std::string_view startup_token) {
  if (!app.find(kMain)) return;
  std::uint32_t launch_time = 0;
  if (!startup_token.empty()) launch_time = app.apply_startup_token(kMain, startup_token).value_or(0);
  (void)app.show(kMain);
  (void)app.unminimize(kMain);
  (void)app.focus(kMain, launch_time);
}

void hide_main_window(shell::Shell& app) {
  if (!app.find(kMain)) return;
  (void)app.hide(kMain);
}

bool on_main_window_event(shell::Shell& app, const std::string& label) {
  if (label != kMain) return false;
  (void)app.hide(label);
  return true;
}

}  // namespace ovra
