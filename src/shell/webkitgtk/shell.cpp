// The shell's engine half on GTK 3 + WebKitGTK 4.1: the web context with the private page
// origin (a custom scheme registered secure and CORS-enabled, served from the page
// table), the bridge's script message handler with reply, the navigation policy, the
// notification permission of the private origin, the test-only automation switch, the
// windows' construction, and the main loop.
#include <gdk/gdkx.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "logging.hpp"
#include "platform/json_text.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/system_error.hpp"
#include "shell/bridge.hpp"
#include "shell/downloads.hpp"
#include "shell/runtime.hpp"
#include "shell/shell.hpp"
#include "shell/webkitgtk/browser_args.hpp"
#include "shell/webkitgtk/downloads.hpp"
#include "shell/webkitgtk/gl_renderer.hpp"
#include "shell/webkitgtk/main_loop.hpp"
#include "shell/webkitgtk/resize_edges.hpp"
#include "shell/webkitgtk/script_engine.hpp"
#include "shell/webkitgtk/web_window.hpp"
#include "shell/webkitgtk/window_size.hpp"

namespace ovra::shell {

using webkitgtk::WebWindow;

struct Shell::Engine {
  WebKitWebContext* web_context = nullptr;
  bool software_gl = false;  // the display's GL is a software rasterizer

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data);
  static void on_init_notifications(WebKitWebContext* ctx, gpointer);
  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer);
  static gboolean on_show_notification(WebKitWebView*, WebKitNotification* n, gpointer);
  static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer data);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                        gpointer data);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data);
  static void on_destroy(GtkWidget*, gpointer data);
  static gboolean on_map_event(GtkWidget*, GdkEvent*, gpointer data);
  static gboolean on_bridge(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                            gpointer data);

  // A view's web process ended: the page is loaded again (with a back-off when it keeps
  // ending); a hidden window that the host opened at run time is closed instead and made
  // anew when it is next needed.
  static void web_process_ended(Shell& shell, WebWindow& w, WebKitWebProcessTerminationReason reason);
};

namespace {

Shell* g_current = nullptr;

// Turns one engine feature off by its identifier (absent in a given engine build: nothing).
void disable_feature(WebKitSettings* settings, const char* identifier) {
  WebKitFeatureList* all = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(all); ++i) {
    WebKitFeature* f = webkit_feature_list_get(all, i);
    if (std::string_view(webkit_feature_get_identifier(f)) == identifier) {
      webkit_settings_set_feature_enabled(settings, f, FALSE);
      break;
    }
  }
  webkit_feature_list_unref(all);
}

// The web profile lives in the user's data folder, private to the user: what the pages
// keep (local storage, IndexedDB) and the engine's cache survive a restart. When that
// folder cannot be made, this run keeps nothing (and says so).
WebKitWebContext* persistent_web_context(const std::string& identifier) {
  std::string why;
  if (auto base = platform::local_app_data(); !base) {
    why = base.error();
  } else {
    const std::filesystem::path data = *base / identifier / "webview", cache = data / "cache";
    auto made = platform::create_private_folder(data);
    if (made) made = platform::create_private_folder(cache);
    if (made) {
      WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
          "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
      WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(manager);
      g_object_unref(manager);
      return ctx;
    }
    why = "cannot create " + data.string() + ": " + platform::system_error_text(made.error());
  }
  std::fprintf(stderr, "the web profile is not kept on disk in this run: %s\n", why.c_str());
  return webkit_web_context_new_ephemeral();
}

bool loopback_address(std::string_view addr) {
  return addr.starts_with("127.0.0.1:") || addr.starts_with("localhost:") || addr.starts_with("[::1]:");
}

bool under_origin(const char* uri) { return uri && is_page_origin_uri(uri); }

// A string property of a script object with every byte it holds (a NUL included), or
// nothing when the property is absent or not a string.
std::optional<std::string> string_property(JSCValue* object, const char* name) {
  JSCValue* v = jsc_value_object_get_property(object, name);
  std::optional<std::string> out;
  if (v && jsc_value_is_string(v)) {
    GBytes* b = jsc_value_to_string_as_bytes(v);
    gsize size = 0;
    const auto* data = static_cast<const char*>(b ? g_bytes_get_data(b, &size) : nullptr);
    out = std::string(data ? data : "", data ? size : 0);
    if (b) g_bytes_unref(b);
  }
  if (v) g_object_unref(v);
  return out;
}

// One bridge message {cmd, args} as the bridge's rules take it.
RawMessage read_message(JSCValue* message) {
  RawMessage raw;
  raw.is_object = jsc_value_is_object(message) && !jsc_value_is_array(message);
  if (!raw.is_object) return raw;
  raw.cmd = string_property(message, "cmd");
  JSCValue* args = jsc_value_object_get_property(message, "args");
  if (args && !jsc_value_is_undefined(args)) {
    if (jsc_value_is_array_buffer(args) || jsc_value_is_typed_array(args)) {
      raw.args = RawMessage::Args::Bytes;
    } else if (!jsc_value_is_object(args) || jsc_value_is_array(args) || jsc_value_is_function(args)) {
      raw.args = RawMessage::Args::NotAnObject;
    } else if (char* json = jsc_value_to_json(args, 0); !json) {
      raw.args = RawMessage::Args::Unreadable;
    } else {
      raw.args = RawMessage::Args::Object;
      raw.args_json = json;
      g_free(json);
    }
  }
  if (args) g_object_unref(args);
  return raw;
}

constexpr const char* kViewTarget = "shell::webview";
// A page that stayed up this long since its last load starts the back-off afresh.
constexpr std::int64_t kSteadyUs = 60'000'000;
constexpr unsigned kMaxReloadDelayS = 30;

// The label of a window, for a GLib source that may outlive it.
std::string* label_copy(const Window& w) { return new std::string(w.label()); }
void free_label(gpointer data) { delete static_cast<std::string*>(data); }

WebWindow* web_window(const std::string& label) {
  Shell* self = Shell::current();
  return self ? static_cast<WebWindow*>(self->find(label)) : nullptr;
}

gboolean reload_page(gpointer data) {
  if (WebWindow* w = web_window(*static_cast<std::string*>(data))) {
    w->reload_source = 0;
    w->loaded_at_us = g_get_monotonic_time();
    webkit_web_view_load_uri(w->view(), w->start_url.c_str());
  }
  return G_SOURCE_REMOVE;
}

gboolean close_window(gpointer data) {
  if (WebWindow* w = web_window(*static_cast<std::string*>(data)))
    gtk_widget_destroy(GTK_WIDGET(w->gtk_window()));
  return G_SOURCE_REMOVE;
}

}  // namespace

std::string engine_version() {
  return std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
         std::to_string(webkit_get_micro_version());
}

void Shell::Engine::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<Shell*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  HttpAnswer answer = serve_page_request(*self->context_.pages, uri ? uri : "", kPageOrigin);
  GBytes* body = g_bytes_new(answer.body.data(), answer.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [k, v] : answer.headers) {
    soup_message_headers_append(headers, k.c_str(), v.c_str());
    if (k == "Content-Type") webkit_uri_scheme_response_set_content_type(response, v.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

void Shell::Engine::on_init_notifications(WebKitWebContext* ctx, gpointer) {
  WebKitSecurityOrigin* origin = webkit_security_origin_new(std::string(kPageScheme).c_str(), "app", 0);
  GList* allowed = g_list_append(nullptr, origin);
  webkit_web_context_initialize_notification_permissions(ctx, allowed, nullptr);
  g_list_free(allowed);
  webkit_security_origin_unref(origin);
}

WebKitWebView* Shell::Engine::on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  auto* main = static_cast<WebWindow*>(static_cast<Shell*>(data)->find("main"));
  return main ? main->view() : nullptr;
}

void Shell::Engine::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                          gpointer data) {
  auto* self = static_cast<Shell*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, self->context_.package.name.c_str());
  const auto& v = self->context_.package.version;
  webkit_application_info_set_version(info, static_cast<guint64>(v.major), static_cast<guint64>(v.minor),
                                      static_cast<guint64>(v.patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), self);
}

gboolean Shell::Engine::on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                         WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(req);
  std::string_view u = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      (under_origin(uri) || u == "about:blank" || u == "about:srcdoc")) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // The page's own data (blob: or data:) is saved as a file, never shown in the view.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    const char* page = webkit_web_view_get_uri(view);
    if (download_allowed(page ? page : "", u)) {
      webkit_policy_decision_download(decision);
      return TRUE;
    }
  }
  // Anything else never loads inside a view. Web and mail addresses that the user chose
  // open in the user's browser; nothing opens without a user gesture.
  webkit_policy_decision_ignore(decision);
  if (webkit_navigation_action_is_user_gesture(action) &&
      (u.starts_with("https://") || u.starts_with("http://") || u.starts_with("mailto:"))) {
    // The user's browser gets the user's environment, not the settings of this program's engine.
    GAppLaunchContext* launch = g_app_launch_context_new();
    for (const std::string& name : platform::own_environment_names())
      g_app_launch_context_unsetenv(launch, name.c_str());
    g_app_info_launch_default_for_uri_async(uri, launch, nullptr, nullptr, nullptr);
    g_object_unref(launch);
  }
  return TRUE;
}

gboolean Shell::Engine::on_show_notification(WebKitWebView*, WebKitNotification* n, gpointer) {
  const char* title = webkit_notification_get_title(n);
  const char* body = webkit_notification_get_body(n);
  (void)show_notification(title ? title : "", body ? body : "");
  return TRUE;
}

gboolean Shell::Engine::on_permission_request(WebKitWebView*, WebKitPermissionRequest* request,
                                              gpointer data) {
  return static_cast<WebWindow*>(data)->permission_requested(request);
}

void Shell::Engine::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  static_cast<WebWindow*>(data)->load_changed(event);
}

void Shell::Engine::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                              gpointer data) {
  if (Shell* self = Shell::current()) web_process_ended(*self, *static_cast<WebWindow*>(data), reason);
}

gboolean Shell::Engine::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  Shell* self = Shell::current();
  if (!self) return FALSE;
  return self->close_requested(static_cast<WebWindow*>(data)->label()) ? TRUE : FALSE;  // TRUE: cancelled
}

gboolean Shell::Engine::on_map_event(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<WebWindow*>(data)->mapped();
  return FALSE;
}

void Shell::Engine::on_destroy(GtkWidget*, gpointer data) {
  if (Shell* self = Shell::current()) self->window_destroyed(static_cast<WebWindow*>(data));
}

gboolean Shell::Engine::on_bridge(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  Shell* self = Shell::current();
  webkit_script_message_reply_ref(reply);
  g_object_ref(value);
  JSCContext* jsc = jsc_value_get_context(value);
  g_object_ref(jsc);
  // One reply per call, on the main thread, then the message's values are released.
  Responder respond = [reply, value, jsc](CommandResult result) {
    const std::string text = envelope_text(result);
    JSCValue* out = jsc_value_new_string(jsc, text.c_str());
    if (out) {
      webkit_script_message_reply_return_value(reply, out);
      g_object_unref(out);
    } else {
      webkit_script_message_reply_return_error_message(reply, "the answer could not be written");
    }
    webkit_script_message_reply_unref(reply);
    g_object_unref(value);
    g_object_unref(jsc);
  };
  if (!self || !under_origin(webkit_web_view_get_uri(w->view()))) {
    respond(std::unexpected(std::string(kNotOurPage)));
    return TRUE;
  }
  // The top frame's own postMessage (set up before its page runs) sends {key, message};
  // a call without the window's key comes from a frame inside the page.
  JSCValue* message = nullptr;
  if (jsc_value_is_object(value) && !jsc_value_is_array(value) &&
      from_top_frame(string_property(value, "key"), w->bridge_key))
    message = jsc_value_object_get_property(value, "message");
  if (!message) {
    respond(std::unexpected(std::string(kNotTopFrame)));
    return TRUE;
  }
  auto checked = check_message(read_message(message));
  g_object_unref(message);
  if (!checked) {
    respond(std::unexpected(checked.error()));
    return TRUE;
  }
  self->handle_call(*w, std::move(checked->name), std::move(checked->args), checked->bytes_payload,
                    std::move(respond));
  return TRUE;
}

void Shell::Engine::web_process_ended(Shell& shell, WebWindow& w, WebKitWebProcessTerminationReason reason) {
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "it crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "it exceeded its memory limit"
                                                                         : "it was ended";
  const std::string what = "the web process of window " + w.label() + " ended (" + why + ")";
  const auto& defs = shell.context_.config.windows;
  const bool configured =
      std::any_of(defs.begin(), defs.end(), [&w](const WindowDefinition& d) { return d.label == w.label(); });
  if (!configured && !w.visible()) {
    // Nobody sees it: no new web process for it now; the host opens it again when needed.
    OVRA_WARN(kViewTarget, what + "; the hidden window is closed and made anew when it is next needed");
    g_idle_add_full(G_PRIORITY_DEFAULT, close_window, label_copy(w), free_label);
    return;
  }
  const std::int64_t now = g_get_monotonic_time();
  if (now - w.loaded_at_us >= kSteadyUs) w.lost_web_processes = 0;
  // At once the first time, then 1, 2, 4 ... seconds while it keeps ending, at most 30.
  const unsigned n = w.lost_web_processes++;
  const unsigned delay_s = n == 0 ? 0 : std::min(kMaxReloadDelayS, 1u << std::min(n - 1, 5u));
  OVRA_WARN(kViewTarget, what + "; its page is loaded again in " + std::to_string(delay_s) + " s");
  if (w.reload_source) g_source_remove(w.reload_source);
  w.reload_source =
      g_timeout_add_full(G_PRIORITY_DEFAULT, delay_s * 1000, reload_page, label_copy(w), free_label);
}

Shell::Shell(ApplicationContext context) : context_(std::move(context)), engine_(std::make_unique<Engine>()) {
  g_current = this;
}

Shell::~Shell() {
  if (g_current == this) g_current = nullptr;
}

Shell* Shell::current() { return g_current; }

std::expected<void, std::string> Shell::init() {
  // Before anything starts the engine's script runtime, here or in a web process.
  webkitgtk::apply_script_engine_settings();
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr))
    return std::unexpected(std::string("cannot open the display (GTK could not be initialised)"));
  const char* flag = std::getenv("OVRA_AUTOMATION");
  automation_ = flag && std::string_view(flag) == "1";
  if (!automation_) {
    // Without the test switch nothing may drive or inspect the pages.
    platform::unset_environment("WEBKIT_INSPECTOR_SERVER");
    platform::unset_environment("WEBKIT_INSPECTOR_HTTP_SERVER");
  } else {
    for (const char* var : {"WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER"}) {
      const char* addr = std::getenv(var);
      if (addr && !loopback_address(addr)) {
        std::fprintf(stderr, "%s must name a loopback address; ignoring %s\n", var, addr);
        platform::unset_environment(var);
      }
    }
  }
  // Asked before the engine reaches the display: the probe ends its own use of it.
  engine_->software_gl = webkitgtk::default_display_software_gl().value_or(false);
  // On a software rasterizer the pages are drawn without GL compositing (see create_window).
  // Told to the whole engine before its first context, that also spares this thread the GL
  // set-up of compositing and of its buffer sharing, which would never be used: on a software
  // rasterizer about a quarter of a second each (in making the web context, and a GL context
  // made after the first navigation was asked for). (Only the script runtime's idle memory
  // scavenger runs beside this thread so far.)
  if (engine_->software_gl)
    for (const auto& [name, value] : webkitgtk::kNoCompositingEnvironment)
      platform::set_own_environment(name, value);
  WebKitWebContext* web_context = persistent_web_context(context_.config.identifier);
  engine_->web_context = web_context;
  webkit_web_context_register_uri_scheme(web_context, std::string(kPageScheme).c_str(),
                                         Engine::on_scheme_request, this, nullptr);
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(sm, std::string(kPageScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, std::string(kPageScheme).c_str());
  // Downloads are written first into a private folder of the web profile.
  auto base = platform::local_app_data();
  webkitgtk::handle_downloads(web_context, base ? *base / context_.config.identifier / "webview" / "downloads"
                                                : std::filesystem::path());
  g_signal_connect(web_context, "initialize-notification-permissions",
                   G_CALLBACK(Engine::on_init_notifications), this);
  if (automation_) {
    webkit_web_context_set_automation_allowed(web_context, TRUE);
    g_signal_connect(web_context, "automation-started", G_CALLBACK(Engine::on_automation_started), this);
  }
  return {};
}

std::expected<Window*, std::string> Shell::create_window(const WindowDefinition& def) {
  if (windows_.contains(def.label))
    return std::unexpected("a window labelled " + def.label + " already exists");
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kBridgeName, nullptr)) {
    g_object_unref(ucm);
    return std::unexpected(std::string("cannot register the command bridge"));
  }
  const std::string bridge_key = new_bridge_key();
  // Runs in the top frame only, before the page: the label, whether the engine composites
  // (without it the pages space their animation frames, each a repaint in software), the
  // test-only automation switch (the pages then count their frames for the tests), and
  // the frame's own postMessage, which wraps every message with the window's key. Frames
  // inside the page (sandboxed ones have an origin of their own) cannot reach this copy or
  // the key, so the host refuses their calls.
  const std::string script =
      "window.__ovraShell = Object.assign(window.__ovraShell || {}, {label: " +
      to_json_text(nlohmann::json(def.label)) +
      ", compositing: " + (engine_->software_gl ? "false" : "true") +
      ", automation: " + (automation_ ? "true" : "false") +
      "});\n"
      "(() => {\n"
      "  const h = window.webkit && window.webkit.messageHandlers && "
      "window.webkit.messageHandlers." +
      std::string(kBridgeName) +
      ";\n"
      "  if (!h) return;\n"
      "  const post = h.postMessage.bind(h);\n"
      "  const key = " +
      to_json_text(nlohmann::json(bridge_key)) +
      ";\n"
      "  Object.defineProperty(h, 'postMessage', {value: (message) => post({key, message}),\n"
      "                                           writable: true, configurable: true});\n"
      "})();";
  const char* allow[] = {"ovra://app/*", nullptr};
  WebKitUserScript* us = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(ucm, us);
  webkit_user_script_unref(us);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", engine_->web_context,
                                            "user-content-manager", ucm, "is-controlled-by-automation",
                                            automation_ ? TRUE : FALSE, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, automation_ ? TRUE : FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // 2D canvases draw in software. The engine's GPU-drawn canvas is not safe on a worker
  // thread: a page painting a transferred offscreen canvas in a worker (the main
  // window's traffic ribbon) brought its web process down within seconds (an engine
  // assertion or a corrupted heap). The pages' canvases are small.
  disable_feature(settings, "CanvasUsesAcceleratedDrawing");
  // Without a GPU the engine composites every animation frame on the software GL
  // (several cores for the main window's ribbon and pulsing dot); drawing straight into
  // the window's backing store paints the same pages at a fraction of that. With a GPU
  // the engine keeps its own choice.
  if (engine_->software_gl)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  for (const std::string& f : webkitgtk::features_off_for_browser_args(def.additional_browser_args))
    disable_feature(settings, f.c_str());
  if (def.background_color) {
    GdkRGBA c{def.background_color->r / 255.0, def.background_color->g / 255.0,
              def.background_color->b / 255.0, def.background_color->a / 255.0};
    webkit_web_view_set_background_color(view, &c);
  }

  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, def.title.c_str());
  // Larger than the monitor's work area, the window opens at the work area's size (never
  // below its minimum), so that none of its controls lies off screen.
  const auto [width, height] = webkitgtk::initial_window_size(def, gtk_widget_get_screen(GTK_WIDGET(window)));
  gtk_window_set_default_size(window, width, height);
  gtk_window_set_decorated(window, def.decorations ? TRUE : FALSE);
  gtk_window_set_resizable(window, def.resizable ? TRUE : FALSE);
  gtk_window_set_skip_taskbar_hint(window, def.skip_taskbar ? TRUE : FALSE);
  gtk_window_set_keep_above(window, def.always_on_top ? TRUE : FALSE);
  gtk_window_set_focus_on_map(window, def.focus ? TRUE : FALSE);
  if (def.min_width || def.min_height || def.max_width || def.max_height) {
    GdkGeometry g{};
    int mask = 0;
    if (def.min_width || def.min_height) {
      g.min_width = def.min_width.value_or(0);
      g.min_height = def.min_height.value_or(0);
      mask |= GDK_HINT_MIN_SIZE;
    }
    if (def.max_width || def.max_height) {
      g.max_width = def.max_width.value_or(G_MAXSHORT);
      g.max_height = def.max_height.value_or(G_MAXSHORT);
      mask |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(window, nullptr, &g, static_cast<GdkWindowHints>(mask));
  }
  if (def.x && def.y)
    gtk_window_move(window, *def.x, *def.y);
  else if (def.center)
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  if (def.transparent) {
    // Clear parts show what lies beneath (needs a compositor; black without one).
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window));
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(GTK_WIDGET(window), rgba);
    gtk_widget_set_app_paintable(GTK_WIDGET(window), TRUE);
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  } else if (def.background_color) {
    char css[96];
    std::snprintf(css, sizeof css, "window { background-color: rgba(%u,%u,%u,%.3f); }",
                  def.background_color->r, def.background_color->g, def.background_color->b,
                  def.background_color->a / 255.0);
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)),
                                   GTK_STYLE_PROVIDER(provider), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
  }
  if (context_.default_window_icon.rgba) {
    GdkPixbuf* icon = gdk_pixbuf_new_from_data(context_.default_window_icon.rgba, GDK_COLORSPACE_RGB, TRUE, 8,
                                               32, 32, 32 * 4, nullptr, nullptr);
    gtk_window_set_icon(window, icon);
    g_object_unref(icon);
  }
  // Without a frame, a resizable window gets resize edges of its own.
  if (!def.decorations && def.resizable)
    webkitgtk::add_with_resize_edges(window, GTK_WIDGET(view));
  else
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  auto owned = std::make_unique<WebWindow>(def.label, window, view, ucm);
  WebWindow* raw = owned.get();
  raw->bridge_key = bridge_key;
  // The shell's own answer to notification permission requests: granted to the embedded
  // pages (which ask before each desktop notification), refused to any other.
  raw->on_permission_request([raw](Permission kind) {
    if (kind != Permission::Notification) return PermissionAnswer::Pass;
    return is_page_origin_uri(raw->page_uri()) ? PermissionAnswer::Allow : PermissionAnswer::Deny;
  });
  g_signal_connect(ucm, (std::string("script-message-with-reply-received::") + kBridgeName).c_str(),
                   G_CALLBACK(Engine::on_bridge), raw);
  g_signal_connect(view, "decide-policy", G_CALLBACK(Engine::on_decide_policy), raw);
  g_signal_connect(view, "show-notification", G_CALLBACK(Engine::on_show_notification), raw);
  g_signal_connect(view, "load-changed", G_CALLBACK(Engine::on_load_changed), raw);
  g_signal_connect(view, "permission-request", G_CALLBACK(Engine::on_permission_request), raw);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(Engine::on_web_process_terminated), raw);
  g_signal_connect(window, "delete-event", G_CALLBACK(Engine::on_delete), raw);
  g_signal_connect(window, "destroy", G_CALLBACK(Engine::on_destroy), raw);
  g_signal_connect(window, "map-event", G_CALLBACK(Engine::on_map_event), raw);
  windows_.emplace(def.label, std::move(owned));

  for (auto& [name, hook] : plugins_)
    if (hook) hook(*this, *raw);

  raw->start_url = std::string(kPageOrigin) + "/" + def.url;
  raw->loaded_at_us = g_get_monotonic_time();
  webkit_web_view_load_uri(view, raw->start_url.c_str());
  gtk_widget_show(GTK_WIDGET(view));
  gtk_widget_realize(GTK_WIDGET(window));
  if (def.maximized) gtk_window_maximize(window);
  if (def.visible) gtk_widget_show(GTK_WIDGET(window));
  return raw;
}

void Shell::window_destroyed(Window* w) {
  auto it = windows_.find(w->label());
  if (it == windows_.end() || it->second.get() != w) return;
  windows_.erase(it);
  if (windows_.empty()) exit(0);  // the last window closed: the application ends
}

void Shell::exit(int code) {
  exit_code_ = code;
  webkitgtk::set_main_loop_running(false);
  gtk_main_quit();
}

namespace {

// One quit in progress: the pages still to answer, and whether the loop was ended.
struct QuitWait {
  int code = 0;
  unsigned pending = 0;
  bool ended = false;
  unsigned timer = 0;
};

void end_quit(QuitWait* q) {
  if (q->ended) return;
  q->ended = true;
  if (q->timer) g_source_remove(q->timer);
  q->timer = 0;
  if (Shell* self = Shell::current()) self->exit(q->code);
}

void on_page_quit_done(GObject* view, GAsyncResult* result, gpointer data) {
  auto* q = static_cast<QuitWait*>(data);
  GError* error = nullptr;
  if (JSCValue* v =
          webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error))
    g_object_unref(v);
  if (error) g_error_free(error);  // a page that failed to save does not hold the quit
  if (--q->pending == 0) end_quit(q);
}

}  // namespace

void Shell::quit(int code) {
  if (quitting_) return;
  quitting_ = true;
  // The pages save what they hold back for later (the event log's next write) through
  // their own store writes, which the end of run() waits for; the handler's promise
  // settles once those writes are out.
  std::vector<WebKitWebView*> views;
  for (const std::string& label : labels())
    if (WebWindow* w = web_window(label)) views.push_back(w->view());
  auto* q = new QuitWait{code, static_cast<unsigned>(views.size())};  // lives until the process ends
  q->timer = g_timeout_add(
      kQuitWaitMs,
      [](gpointer data) -> gboolean {
        auto* wait = static_cast<QuitWait*>(data);
        wait->timer = 0;
        end_quit(wait);
        return G_SOURCE_REMOVE;
      },
      q);
  if (q->pending == 0) end_quit(q);
  static constexpr const char* kBeforeQuit =
      "const s = window.__ovraShell; if (s && typeof s.beforeQuit === 'function') await s.beforeQuit(); "
      "return "
      "true;";
  for (WebKitWebView* view : views)
    webkit_web_view_call_async_javascript_function(view, kBeforeQuit, -1, nullptr, nullptr, nullptr, nullptr,
                                                   on_page_quit_done, q);
}

namespace {

struct ReadyData {
  Shell* shell;
  Shell::SetupStep* setup;
  const std::vector<WindowDefinition>* windows;
};

}  // namespace

std::expected<void, std::string> Shell::run() {
  if (auto ready = init(); !ready) return ready;
  // When the loop is ready: the configured windows, then the setup step.
  auto* ready = new ReadyData{this, &setup_, &context_.config.windows};
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer data) -> gboolean {
        std::unique_ptr<ReadyData> rd(static_cast<ReadyData*>(data));
        for (const auto& def : *rd->windows) {
          if (!def.create) continue;
          auto created = rd->shell->create_window(def);
          if (!created) fatal("Failed to setup app: " + created.error());
        }
        if (*rd->setup) {
          auto done = (*rd->setup)(*rd->shell);
          if (!done) fatal("Failed to setup app: " + done.error());
        }
        return G_SOURCE_REMOVE;
      },
      ready, nullptr);
  webkitgtk::set_main_loop_running(true);
  gtk_main();
  webkitgtk::set_main_loop_running(false);
  for (auto& step : exit_steps_) step();
  // Store writes that pages asked for before the end are finished, not cut off.
  (void)wait_for_work_to_finish(std::chrono::seconds(10));
  platform::exit_now(exit_code_);
}

}  // namespace ovra::shell
