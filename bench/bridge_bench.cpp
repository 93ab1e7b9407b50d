// Page -> host -> page round trip of a shell command ("plugin:app|version") through the
// real bridge of a real web view, 1,000 sequential and 1,000 concurrent calls, beside a
// bare host -> page -> host script round trip measured in the same run. Prints ratios.
// Needs a display: xvfb-run -a dbus-run-session -- build/bench/bridge_bench
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "config/app_context.hpp"
#include "shell/shell.hpp"
#include "shell/webkitgtk/web_window.hpp"

namespace {

struct Pending {
  bool done = false;
  std::string value;
};

void on_js(GObject* view, GAsyncResult* res, gpointer data) {
  auto* p = static_cast<Pending*>(data);
  GError* error = nullptr;
  JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), res, &error);
  if (v) {
    char* s = jsc_value_to_string(v);
    p->value = s ? s : "";
    g_free(s);
    g_object_unref(v);
  } else {
    p->value = std::string("error: ") + (error ? error->message : "?");
    if (error) g_error_free(error);
  }
  p->done = true;
}

std::string call(WebKitWebView* view, const char* body) {
  Pending p;
  webkit_web_view_call_async_javascript_function(view, body, -1, nullptr, nullptr, nullptr, nullptr, on_js,
                                                 &p);
  while (!p.done) g_main_context_iteration(nullptr, TRUE);
  return p.value;
}

}  // namespace

int main() {
  setenv("NO_AT_BRIDGE", "1", 1);
  // The shell keeps its web profile in the data folder: a folder of this run's own.
  char data[] = "/tmp/ovra-bench-XXXXXX";
  if (mkdtemp(data)) setenv("XDG_DATA_HOME", data, 1);
  ovra::shell::Shell shell(ovra::build_app_context(ovra::builtin_page_table()));
  if (auto ok = shell.init(); !ok) {
    std::fprintf(stderr, "%s\n", ok.error().c_str());
    return 1;
  }
  auto def = shell.context().config.windows.at(0);
  auto w = shell.create_window(def);
  if (!w) {
    std::fprintf(stderr, "%s\n", w.error().c_str());
    return 1;
  }
  WebKitWebView* view = static_cast<ovra::shell::webkitgtk::WebWindow*>(*w)->view();
  while (webkit_web_view_is_loading(view) || !webkit_web_view_get_uri(view))
    g_main_context_iteration(nullptr, TRUE);
  call(view, "return 1;");  // warm up

  constexpr int kCalls = 1000;
  // Baseline: host -> page -> host, sequential, timed on the host.
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kCalls; ++i) call(view, "return 1;");
  double bare_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();

  const char* seq =
      "const h = window.webkit.messageHandlers.ovra; const t = performance.now();"
      "for (let i = 0; i < 1000; i++) { const r = await h.postMessage({cmd: 'plugin:app|version', args: {}});"
      "  if (JSON.parse(r).ok !== '0.1.19') throw new Error('bad answer'); }"
      "return String(performance.now() - t);";
  const char* conc =
      "const h = window.webkit.messageHandlers.ovra; const t = performance.now();"
      "const all = []; for (let i = 0; i < 1000; i++) all.push(h.postMessage({cmd: 'plugin:app|version', "
      "args: {}}));"
      "const rs = await Promise.all(all); if (rs.some(r => JSON.parse(r).ok !== '0.1.19')) throw new "
      "Error('bad answer');"
      "return String(performance.now() - t);";
  call(view, seq);  // warm up
  double seq_ms = std::stod(call(view, seq));
  double conc_ms = std::stod(call(view, conc));

  std::printf("bare script round trip (host->page->host), %d sequential: %.3f ms per call\n", kCalls,
              bare_ms / kCalls);
  std::printf("bridge plugin:app|version (page->host->page), %d sequential: %.3f ms per call, ratio %.2f\n",
              kCalls, seq_ms / kCalls, seq_ms / bare_ms);
  std::printf("bridge plugin:app|version, %d concurrent: %.3f ms in all, ratio to %d bare round trips %.2f\n",
              kCalls, conc_ms, kCalls, conc_ms / bare_ms);
  std::error_code ec;
  std::filesystem::remove_all(data, ec);
  return 0;
}
