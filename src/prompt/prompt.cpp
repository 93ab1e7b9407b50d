/*
 * Runs the connection-request window through four commands that share the pending payload slot.
 * Opening stores the text first, then reuses the window labelled "prompt" or builds it; the page
 * fetches the text through prompt_payload, because the event sent to it carries only null.
 * Placement goes through when_settled callbacks that read the geometry when they run, not when
 * they were asked for. Closing only hides the window, so the next opening can find it again.
 */
#include "prompt/prompt.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "logging.hpp"
#include "platform/text.hpp"
#include "prompt/payload.hpp"
#include "prompt/placement.hpp"
#include "shell/shell.hpp"

namespace ovra {
namespace {

constexpr const char* kTarget = "app_lib::prompt";

}  // namespace

WindowDefinition prompt_window_definition(const std::string& browser_args) {
  WindowDefinition def;
  def.label = kPromptLabel;
  def.url = "index.html";
  def.title = "Ovra \u2014 connection request";
  def.width = kPromptWidth;
  def.height = kPromptHeight;
  def.visible = false;
  def.focus = false;  // shown without taking the keyboard from the user's application
  def.resizable = false;
  def.decorations = false;
  def.transparent = true;
  def.always_on_top = true;
  def.skip_taskbar = true;
  def.additional_browser_args = browser_args;
  return def;
}

// A resize or a park asked while the window manager still shows or hides the window
// waits for the end (the latest one wins).
void resize_prompt_anchored(shell::Window& window, double width, double height) {
  // The sizes are captured by value because the callback may run after this call has returned. The
  // window comes in as the callback's own parameter.
  window.when_settled([width, height](shell::Window& w) {
    const shell::WindowGeometry g = w.geometry();
    auto rect = anchored_resize(g.scale, g.outer, g.inner_width, g.inner_height, width, height);
    // The outer size already fits, so the window is neither resized nor moved.
    if (!rect) return;
    const double s = g.scale;
    // The window calls take logical pixels, so the physical result is divided by the scale again:
    // 654 at scale 1.5 gives 436. Both clamps keep the size at 1 or more, even when the page
    // reports zero or a negative length.
    const int lw = std::max(1, static_cast<int>(std::lround(std::max(rect->width, 1) / s)));
    const int lh = std::max(1, static_cast<int>(std::lround(std::max(rect->height, 1) / s)));
    w.set_fixed_size(lw, lh);
    w.move_to(rect->x / s, rect->y / s);
  });
}

void park_prompt_window(shell::Window& window) {
  window.when_settled([](shell::Window& w) {
    const std::optional<shell::MonitorArea> monitor = w.current_monitor();
    // Without a current monitor there is no corner to measure from, so the window stays where it
    // is.
    if (!monitor) return;
    const shell::WindowGeometry g = w.geometry();
    const LogicalPoint p = park_point(*monitor, g.outer.width, g.outer.height);
    w.move_to(p.x, p.y);
  });
}

bool prompt_on_any_monitor(shell::Window& w) { return on_any_monitor(w.geometry().outer, w.monitors()); }

CommandResult open_prompt(shell::Shell& app, std::string payload) {
  // Logged before the store, which moves the payload away. Only the first 400 characters are
  // written, and they are escaped.
  OVRA_INFO(kTarget, "open_prompt: " + escape_for_log(first_characters(payload, 400)));
  // Must come before the event and before the window is built, so that a page asking for the
  // payload gets the new text and not the previous one.
  pending_prompt_payload().store(std::move(payload));

  if (shell::Window* w = app.find(kPromptLabel)) {
    app.emit("prompt-payload", nullptr);
    // A reused window keeps its size and place while it still overlaps a monitor. Otherwise, as
    // when its monitor is gone, it returns to the default size and the corner.
    if (!prompt_on_any_monitor(*w)) {
      w->set_fixed_size(kPromptWidth, kPromptHeight);
      park_prompt_window(*w);
    }
    // Square corners need nothing here: the window has no frame.
    w->show_without_focus();
    OVRA_INFO(kTarget, "prompt window reused");
    return nlohmann::json(nullptr);
  }

  std::string browser_args;
  // The prompt takes the browser arguments of the configured "main" window; they stay empty when
  // no window has that label.
  for (const auto& def : app.context().config.windows)
    if (def.label == "main") browser_args = def.additional_browser_args;
  auto built = app.create_window(prompt_window_definition(browser_args));
  if (!built) {
    OVRA_ERROR(kTarget, "prompt window build failed: " + built.error());
    // The payload stays stored although no window was built; the next store replaces it.
    return std::unexpected(built.error());
  }
  OVRA_INFO(kTarget, "prompt window created");
  shell::Window* w = *built;
  // The definition leaves the window hidden, so size and position are asked for before it is
  // shown.
  w->set_fixed_size(kPromptWidth, kPromptHeight);
  park_prompt_window(*w);
  w->show_without_focus();
  OVRA_INFO(kTarget, "prompt window shown");
  return nlohmann::json(nullptr);
}

CommandResult close_prompt(shell::Shell& app) {
  shell::Window* w = app.find(kPromptLabel);
  // No window means nothing to hide, which counts as success.
  if (!w) return nlohmann::json(nullptr);
  OVRA_INFO(kTarget, "close_prompt: hiding the prompt window");
  w->hide_and_settle();
  return nlohmann::json(nullptr);
}

CommandResult park_prompt(shell::Shell& app, std::optional<double> width, std::optional<double> height) {
  shell::Window* w = app.find(kPromptLabel);
  if (!w) return nlohmann::json(nullptr);
  // One size without the other is ignored and parks the window.
  if (width && height)
    resize_prompt_anchored(*w, *width, *height);
  else
    park_prompt_window(*w);
  return nlohmann::json(nullptr);
}

CommandResult prompt_payload() {
  auto text = pending_prompt_payload().load();
  // Null means that nothing was stored or the slot is poisoned; an empty stored text comes back as
  // an empty string.
  if (!text) return nlohmann::json(nullptr);
  return nlohmann::json(std::move(*text));
}

// The window tasks capture the shell by reference, so it must outlive the returned definitions.
// prompt_payload needs no shell, as it reads only the mutex-guarded slot.
std::vector<CommandDef> prompt_command_defs(shell::Shell& app) {
  return {
      {.name = "open_prompt",
       .kind = CommandKind::WindowTask,
       .args = {{"payload", ArgType::String}},
       .window_task = [&app](const CommandArgs& args, const std::string&,
                             Responder respond) { respond(open_prompt(app, args.str("payload"))); }},
      {.name = "close_prompt",
       .kind = CommandKind::WindowTask,
       .window_task = [&app](const CommandArgs&, const std::string&,
                             Responder respond) { respond(close_prompt(app)); }},
      {.name = "park_prompt",
       .kind = CommandKind::WindowTask,
       .args = {{"width", ArgType::Number, true}, {"height", ArgType::Number, true}},
       .window_task =
           [&app](const CommandArgs& args, const std::string&, Responder respond) {
             respond(park_prompt(app, args.number("width"), args.number("height")));
           }},
      {.name = "prompt_payload", .kind = CommandKind::Sync, .sync = [] { return prompt_payload(); }},
  };
}

}  // namespace ovra
