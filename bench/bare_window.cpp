// The floor of start to first paint: a bare WebKitGTK window of the main window's size
// showing a small page, drawn the way the host draws (without GL compositing where the
// display's GL is a software rasterizer). Prints "first-paint <ms> origin <ms>" (the page's
// first contentful paint and the start of its navigation, in ms since the epoch on the
// page's own clock) and ends, or with an argument of N stays N ms longer (for a sample of
// its memory). A second argument of 2 adds a second,
// hidden window with a view of its own (its own web process), as the host keeps its prompt
// window: the memory floor of a program with two windows. A third argument is an address
// the window loads instead of its own page (the start benchmark's page drawn by React
// alone). Run by bench/host-start.run.ts beside the host.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>

#include "shell/webkitgtk/gl_renderer.hpp"

namespace {

int g_stay_ms = 0;

constexpr const char* kPage =
    "<!doctype html><html><head><meta charset='utf-8'><title>bare</title></head>"
    "<body style='margin:0;background:#0e1013;color:#e9ebee;font:13px sans-serif'>"
    "<h1 style='font-weight:300'>Ovra</h1><p>A bare page of the same size.</p></body></html>";

constexpr const char* kFirstPaint =
    "(() => { const p = performance.getEntriesByType('paint').find((e) => e.name === "
    "'first-contentful-paint');"
    " return p ? String(performance.timeOrigin + p.startTime) + ' origin ' + String(performance.timeOrigin) "
    ": ''; })()";

gboolean ask(gpointer view);

void on_answer(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  char* text = v ? jsc_value_to_string(v) : nullptr;
  if (text && *text) {
    std::printf("first-paint %s\n", text);
    std::fflush(stdout);
    if (g_stay_ms <= 0) std::exit(0);
    g_timeout_add(
        static_cast<guint>(g_stay_ms), [](gpointer) -> gboolean { std::exit(0); }, nullptr);
    g_free(text);
    if (v) g_object_unref(v);
    return;
  }
  g_free(text);
  if (v) g_object_unref(v);
  if (error) g_error_free(error);
  g_timeout_add(20, ask, view);
}

gboolean ask(gpointer view) {
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), kFirstPaint, -1, nullptr, nullptr, nullptr,
                                      on_answer, nullptr);
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) g_stay_ms = std::atoi(argv[1]);
  const bool second = argc > 2 && std::atoi(argv[2]) == 2;
  const char* address = argc > 3 ? argv[3] : nullptr;
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  const bool software_gl = ovra::shell::webkitgtk::default_display_software_gl().value_or(false);
  if (software_gl)  // as the host tells the engine
    for (const auto& [name, value] : ovra::shell::webkitgtk::kNoCompositingEnvironment)
      setenv(name, value, 0);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1560, 940);
  GtkWidget* view = webkit_web_view_new();
  if (software_gl)
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  gtk_container_add(GTK_CONTAINER(window), view);
  if (address)
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), address);
  else
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
  gtk_widget_show_all(window);
  if (second) {
    GtkWidget* hidden = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(hidden), 436, 460);
    GtkWidget* other = webkit_web_view_new();
    webkit_settings_set_hardware_acceleration_policy(
        webkit_web_view_get_settings(WEBKIT_WEB_VIEW(other)),
        webkit_settings_get_hardware_acceleration_policy(
            webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view))));
    gtk_container_add(GTK_CONTAINER(hidden), other);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(other), kPage, "about:blank");
  }
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent e, gpointer) {
                     if (e == WEBKIT_LOAD_FINISHED) ask(v);
                   }),
                   nullptr);
  gtk_main();
  return 0;
}
