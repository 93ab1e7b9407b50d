// The shell's portable half: the builder steps, windows by label, events to pages and the
// routing of bridge calls. The engine's half (construction, the loop, building windows)
// is in shell/webkitgtk/shell.cpp.
#include "shell/shell.hpp"

#include <cstdio>

#include "platform/json_text.hpp"
#include "platform/process.hpp"
#include "shell/bridge.hpp"

namespace ovra::shell {

[[noreturn]] void fatal(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  platform::exit_now(101);
}

// Reads the digits after the first "_TIME" and stops at the first other character:
// "host-1_TIME12345" gives 12345. The result 0 stands for no marker, no digits or a number beyond
// 32 bits.
std::uint32_t startup_token_time(std::string_view token) {
  const auto at = token.find("_TIME");
  if (at == std::string_view::npos) return 0;
  std::uint64_t time = 0;
  std::size_t i = at + 5;
  for (; i < token.size() && token[i] >= '0' && token[i] <= '9'; ++i) {
    time = time * 10 + static_cast<std::uint64_t>(token[i] - '0');
    // Tested after each digit, so a long run of digits cannot overflow the 64-bit sum. 4294967295
    // is accepted, 4294967296 gives 0.
    if (time > 0xffffffffu) return 0;
  }
  return i == at + 5 ? 0 : static_cast<std::uint32_t>(time);
}

void Shell::add_plugin(std::string name, ViewHook hook) {
  plugins_.emplace_back(std::move(name), std::move(hook));
}
void Shell::set_setup(SetupStep step) { setup_ = std::move(step); }
void Shell::set_close_handler(CloseHandler h) { on_close_ = std::move(h); }
void Shell::set_command_handler(CommandHandler h) { on_command_ = std::move(h); }
void Shell::add_exit_step(std::function<void()> step) { exit_steps_.push_back(std::move(step)); }

// The map keeps ownership; the pointer is good only while the window's record exists.
Window* Shell::find(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

// In the map's order, sorted by label, not in order of creation.
std::vector<std::string> Shell::labels() const {
  std::vector<std::string> out;
  for (const auto& [label, w] : windows_) out.push_back(label);
  return out;
}

// With no handler set the answer is false, so the close goes ahead.
bool Shell::close_requested(const std::string& label) { return on_close_ && on_close_(*this, label); }

void Shell::emit(std::string_view event, const nlohmann::json& payload, std::string_view label) {
  // Built for the first window that listens and reused for the others, so an event nobody listens
  // for costs no serialization of its payload.
  std::string script;
  for (auto& [l, w] : windows_) {
    if (!label.empty() && l != label) continue;
    bool listens = false;
    // Several listeners for the same event in one window still lead to a single script run there.
    for (const auto& [id, name] : w->listeners) listens = listens || name == event;
    if (!listens) continue;
    // The && chain makes the script do nothing on a page that has not set up its receiver. Name
    // and payload go in as JSON text, so quotes inside them do not end an argument.
    if (script.empty())
      script = "window.__ovraShell && window.__ovraShell.receive && window.__ovraShell.receive(" +
               to_json_text(nlohmann::json(std::string(event))) + ", " + to_json_text(payload) + ");";
    w->run_script(script);
  }
}

namespace {

// Runs `op` on the named window and wraps its result in an expected, or fails when there is no
// such window.
template <typename Op>
auto by_label(Shell& shell, std::string_view label, Op op)
    -> std::expected<decltype(op(std::declval<Window&>())), std::string> {
  Window* w = shell.find(label);
  if (!w) return std::unexpected("window not found: " + std::string(label));
  // A void operation has no value to return, so it needs a branch of its own that answers with an
  // empty success.
  if constexpr (std::is_void_v<decltype(op(*w))>) {
    op(*w);
    return {};
  } else {
    return op(*w);
  }
}

}  // namespace

std::expected<void, std::string> Shell::show(std::string_view label) {
  return by_label(*this, label, [](Window& w) { w.show(); });
}

std::expected<void, std::string> Shell::hide(std::string_view label) {
  return by_label(*this, label, [](Window& w) { w.hide(); });
}

std::expected<void, std::string> Shell::focus(std::string_view label, std::uint32_t time) {
  return by_label(*this, label, [time](Window& w) { w.focus(time); });
}

std::expected<std::uint32_t, std::string> Shell::apply_startup_token(std::string_view label,
                                                                     std::string_view token) {
  return by_label(*this, label, [token](Window& w) { return w.apply_startup_token(token); });
}

std::expected<void, std::string> Shell::unminimize(std::string_view label) {
  return by_label(*this, label, [](Window& w) { w.unminimize(); });
}

std::expected<void, std::string> Shell::set_size(std::string_view label, int width, int height) {
  Window* w = find(label);
  // The window is looked up first, so an unknown label is reported even when the size is invalid
  // too.
  if (!w) return std::unexpected("window not found: " + std::string(label));
  if (width < 1 || height < 1) return std::unexpected(std::string("invalid window size"));
  w->resize(width, height);
  return {};
}

void Shell::handle_call(Window& w, std::string name, nlohmann::json args, bool bytes, Responder respond) {
  // Built for this one call. run_plugin holds `w` by reference, so the routes must not be kept
  // after route_call returns; plugin commands are answered within it.
  Routes routes{
      .permissions = &context_.permissions,
      .run_plugin = [this, &w](std::string_view key,
                               const nlohmann::json& a) { return run_plugin_command(*this, w, key, a); },
      .run_command = [this](CommandCall call) { return on_command_ && on_command_(std::move(call)); },
  };
  route_call(routes, w.label(), BridgeMessage{std::move(name), std::move(args), bytes}, std::move(respond));
}

}  // namespace ovra::shell
