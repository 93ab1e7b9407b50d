#include "shell/app.hpp"

#include <gdk/gdkx.h>
#include <libnotify/notify.h>
#include <libsoup/soup.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>

#include "commands.hpp"
#include "logging.hpp"
#include "platform/json_text.hpp"
#include "platform/paths.hpp"
#include "platform/system_error.hpp"
#include "shell/runtime.hpp"
#include "shell/browser_args.hpp"
#include "shell/gl_renderer.hpp"
#include "shell/resize_edges.hpp"
#include "shell/window_size.hpp"

namespace ovra::shell {
namespace {

Shell* g_current = nullptr;
std::atomic<bool> g_loop_running{false};

bool under_origin(const char* uri) {
  if (!uri) return false;
  std::string_view u(uri);
  return u.starts_with(kPageOrigin) &&
         (u.size() == kPageOrigin.size() || u[kPageOrigin.size()] == '/');
}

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
  return addr.starts_with("127.0.0.1:") || addr.starts_with("localhost:") ||
         addr.starts_with("[::1]:");
}

}  // namespace

bool main_loop_running() { return g_loop_running.load(); }
bool is_page_origin_uri(const char* uri) { return under_origin(uri); }

[[noreturn]] void fatal(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(nullptr);
  _exit(101);
}

namespace {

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

// Reads one bridge message {cmd, args}: the command name, the arguments (or a bytes
// payload), or the error text that refuses the message.
void read_message(JSCValue* message, std::string& error, std::string& name, nlohmann::json& parsed, bool& bytes) {
  if (!jsc_value_is_object(message) || jsc_value_is_array(message)) {
    error = "invalid bridge message: expected an object with cmd and args";
    return;
  }
  auto cmd = string_property(message, "cmd");
  if (!cmd || cmd->empty()) {
    error = "invalid bridge message: cmd must be a non-empty string";
    return;
  }
  if (cmd->size() > 256) {
    error = "invalid bridge message: command name too long";
    return;
  }
  // A name is never cut at a NUL: "prompt_payload\0x" is not prompt_payload.
  if (cmd->find('\0') != std::string::npos) {
    error = "invalid bridge message: cmd contains a NUL character";
    return;
  }
  name = std::move(*cmd);
  JSCValue* args = jsc_value_object_get_property(message, "args");
  if (args && !jsc_value_is_undefined(args)) {
    if (jsc_value_is_array_buffer(args) || jsc_value_is_typed_array(args)) {
      bytes = true;
    } else if (!jsc_value_is_object(args) || jsc_value_is_array(args) || jsc_value_is_function(args)) {
      error = "invalid bridge message: args must be an object";
    } else if (char* json = jsc_value_to_json(args, 0); !json) {
      error = "invalid bridge message: args cannot be read as JSON";
    } else {
      std::string_view text(json);
      if (text.size() > kMaxBridgeArgs) {
        error = "invalid bridge message: args larger than " + std::to_string(kMaxBridgeArgs) + " bytes";
      } else if (auto read = read_json_value(text); !read) {
        // Nesting is refused before the parser (and anything after it) recurses over it.
        error = "invalid bridge message: args " + read.error();
      } else {
        parsed = std::move(*read);
      }
      g_free(json);
    }
  }
  if (args) g_object_unref(args);
}

// 128 random bits as 32 hex digits.
std::string random_key() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device rd;
  std::string out;
  for (int i = 0; i < 4; ++i) {
    const std::uint32_t v = rd();
    for (int shift = 28; shift >= 0; shift -= 4) out += kHex[(v >> shift) & 0xF];
  }
  return out;
}

}  // namespace

// GObject signal handlers (C linkage-compatible statics with access to the shell).
struct ShellSignals {
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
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

  static void on_init_notifications(WebKitWebContext* ctx, gpointer) {
    WebKitSecurityOrigin* origin = webkit_security_origin_new(std::string(kPageScheme).c_str(), "app", 0);
    GList* allowed = g_list_append(nullptr, origin);
    webkit_web_context_initialize_notification_permissions(ctx, allowed, nullptr);
    g_list_free(allowed);
    webkit_security_origin_unref(origin);
  }

  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
    auto* self = static_cast<Shell*>(data);
    Window* main = self->find("main");
    return main ? main->view : nullptr;
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* self = static_cast<Shell*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, self->context_.package.name.c_str());
    const auto& v = self->context_.package.version;
    webkit_application_info_set_version(info, static_cast<guint64>(v.major),
                                        static_cast<guint64>(v.minor), static_cast<guint64>(v.patch));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), self);
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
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
    // Anything else never loads inside a view. Web and mail addresses that the user
    // chose open in the user's browser; nothing opens without a user gesture.
    webkit_policy_decision_ignore(decision);
    if (webkit_navigation_action_is_user_gesture(action) &&
        (u.starts_with("https://") || u.starts_with("http://") || u.starts_with("mailto:")))
      g_app_info_launch_default_for_uri_async(uri, nullptr, nullptr, nullptr, nullptr);
    return TRUE;
  }

  static gboolean on_show_notification(WebKitWebView*, WebKitNotification* n, gpointer) {
    const char* title = webkit_notification_get_title(n);
    const char* body = webkit_notification_get_body(n);
    (void)show_notification(title ? title : "", body ? body : "");
    return TRUE;
  }

  // Notification permission requests of the embedded pages are granted (the pages ask
  // before each desktop notification); other requests go to the other handlers.
  static gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
    if (!WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return FALSE;
    if (under_origin(webkit_web_view_get_uri(view))) webkit_permission_request_allow(request);
    else webkit_permission_request_deny(request);
    return TRUE;
  }

  // A new document starts with no listeners: the old page's handlers are gone.
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_STARTED) static_cast<Window*>(data)->listeners.clear();
  }

  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    if (Shell* self = Shell::current()) self->web_process_ended(*static_cast<Window*>(data), reason);
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    Shell* self = Shell::current();
    if (!self) return FALSE;
    if (self->on_close_ && self->on_close_(*self, w->label)) return TRUE;  // cancelled
    return FALSE;
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (Shell* self = Shell::current()) self->destroy_window(w);
  }

  static gboolean on_bridge(WebKitUserContentManager*, JSCValue* value,
                            WebKitScriptMessageReply* reply, gpointer data) {
    auto* w = static_cast<Window*>(data);
    Shell* self = Shell::current();
    webkit_script_message_reply_ref(reply);
    g_object_ref(value);
    JSCContext* jsc = jsc_value_get_context(value);
    g_object_ref(jsc);
    // One reply per call, on the main thread, then the message's values are released.
    Responder respond = [reply, value, jsc](CommandResult result) {
      nlohmann::json envelope = nlohmann::json::object();
      if (result) envelope["ok"] = std::move(*result);
      else envelope["err"] = result.error();
      // The envelope goes to the page as JSON text, which the page parses: a value built
      // here as a script object would not keep the members in their sorted order.
      std::string text = to_json_text(envelope);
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
    if (!self || !under_origin(webkit_web_view_get_uri(w->view))) {
      respond(std::unexpected(std::string("bridge calls are accepted only from the application's own pages")));
      return TRUE;
    }
    // The top frame's own postMessage (set up before its page runs) sends {key, message};
    // a call without the window's key comes from a frame inside the page.
    JSCValue* message = nullptr;
    if (jsc_value_is_object(value) && !jsc_value_is_array(value)) {
      auto key = string_property(value, "key");
      if (key && !w->bridge_key.empty() && *key == w->bridge_key)
        message = jsc_value_object_get_property(value, "message");
    }
    if (!message) {
      respond(std::unexpected(std::string("bridge calls are accepted only from the top frame of the application's own pages")));
      return TRUE;
    }
    std::string error;
    std::string name;
    nlohmann::json parsed = nlohmann::json::object();
    bool bytes = false;
    read_message(message, error, name, parsed, bytes);
    g_object_unref(message);
    if (!error.empty()) {
      respond(std::unexpected(error));
      return TRUE;
    }
    self->handle_call(*w, std::move(name), std::move(parsed), bytes, std::move(respond));
    return TRUE;
  }
};

Shell::Shell(ApplicationContext context) : context_(std::move(context)) { g_current = this; }

Shell::~Shell() {
  if (g_current == this) g_current = nullptr;
}

Shell* Shell::current() { return g_current; }

void Shell::add_plugin(std::string name, ViewHook hook) { plugins_.emplace_back(std::move(name), std::move(hook)); }
void Shell::set_setup(SetupStep step) { setup_ = std::move(step); }
void Shell::set_close_handler(CloseHandler h) { on_close_ = std::move(h); }
void Shell::set_command_handler(CommandHandler h) { on_command_ = std::move(h); }

void Shell::init_web_context() {
  const char* flag = std::getenv("OVRA_AUTOMATION");
  automation_ = flag && std::string_view(flag) == "1";
  if (!automation_) {
    // Without the test switch nothing may drive or inspect the pages.
    unsetenv("WEBKIT_INSPECTOR_SERVER");
    unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
  } else {
    for (const char* var : {"WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER"}) {
      const char* addr = std::getenv(var);
      if (addr && !loopback_address(addr)) {
        std::fprintf(stderr, "%s must name a loopback address; ignoring %s\n", var, addr);
        unsetenv(var);
      }
    }
  }
  // Asked before the engine reaches the display: the probe ends its own use of it.
  std::optional<std::string> renderer = default_display_gl_renderer();
  software_gl_ = renderer && is_software_gl_renderer(*renderer);
  web_context_ = persistent_web_context(context_.config.identifier);
  webkit_web_context_register_uri_scheme(web_context_, std::string(kPageScheme).c_str(),
                                         ShellSignals::on_scheme_request, this, nullptr);
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(sm, std::string(kPageScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, std::string(kPageScheme).c_str());
  g_signal_connect(web_context_, "initialize-notification-permissions",
                   G_CALLBACK(ShellSignals::on_init_notifications), this);
  if (automation_) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started", G_CALLBACK(ShellSignals::on_automation_started), this);
  }
}

std::expected<Window*, std::string> Shell::create_window(const WindowDefinition& def) {
  if (windows_.contains(def.label)) return std::unexpected("a window labelled " + def.label + " already exists");
  auto w = std::make_unique<Window>();
  w->label = def.label;
  w->ucm = webkit_user_content_manager_new();
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(w->ucm, kBridgeName, nullptr))
    return std::unexpected(std::string("cannot register the command bridge"));
  nlohmann::json label = def.label;
  w->bridge_key = random_key();
  // Runs in the top frame only, before the page: the label, and the frame's own
  // postMessage, which wraps every message with the window's key. Frames inside the page
  // (sandboxed ones have an origin of their own) cannot reach this copy or the key, so
  // the host refuses their calls.
  std::string script = "window.__ovraShell = Object.assign(window.__ovraShell || {}, {label: " +
                       to_json_text(label) + "});\n"
                       "(() => {\n"
                       "  const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers." +
                       std::string(kBridgeName) + ";\n"
                       "  if (!h) return;\n"
                       "  const post = h.postMessage.bind(h);\n"
                       "  const key = " + to_json_text(nlohmann::json(w->bridge_key)) + ";\n"
                       "  Object.defineProperty(h, 'postMessage', {value: (message) => post({key, message}),\n"
                       "                                           writable: true, configurable: true});\n"
                       "})();";
  const char* allow[] = {"ovra://app/*", nullptr};
  WebKitUserScript* us = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(w->ucm, us);
  webkit_user_script_unref(us);

  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                         "user-content-manager", w->ucm,
                                         "is-controlled-by-automation", automation_ ? TRUE : FALSE,
                                         nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(w->view);
  webkit_settings_set_enable_developer_extras(settings, automation_ ? TRUE : FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // 2D canvases draw in software. The engine's GPU-drawn canvas is not safe on a
  // worker thread: a page painting a transferred offscreen canvas in a worker (the
  // main window's traffic ribbon) brought its web process down within seconds
  // (an engine assertion or a corrupted heap). The pages' canvases are small.
  disable_feature(settings, "CanvasUsesAcceleratedDrawing");
  // Without a GPU the engine composites every animation frame on the software GL
  // (several cores for the main window's ribbon and pulsing dot); drawing straight into
  // the window's backing store paints the same pages at a fraction of that. With a GPU
  // the engine keeps its own choice.
  if (software_gl_)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  for (const std::string& f : features_off_for_browser_args(def.additional_browser_args))
    disable_feature(settings, f.c_str());
  if (def.background_color) {
    GdkRGBA c{def.background_color->r / 255.0, def.background_color->g / 255.0,
              def.background_color->b / 255.0, def.background_color->a / 255.0};
    webkit_web_view_set_background_color(w->view, &c);
  }

  w->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(w->window, def.title.c_str());
  // Larger than the monitor's work area, the window opens at the work area's size (never
  // below its minimum), so that none of its controls lies off screen.
  const auto [width, height] = initial_window_size(def, gtk_widget_get_screen(GTK_WIDGET(w->window)));
  gtk_window_set_default_size(w->window, width, height);
  gtk_window_set_decorated(w->window, def.decorations ? TRUE : FALSE);
  gtk_window_set_resizable(w->window, def.resizable ? TRUE : FALSE);
  gtk_window_set_skip_taskbar_hint(w->window, def.skip_taskbar ? TRUE : FALSE);
  gtk_window_set_keep_above(w->window, def.always_on_top ? TRUE : FALSE);
  gtk_window_set_focus_on_map(w->window, def.focus ? TRUE : FALSE);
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
    gtk_window_set_geometry_hints(w->window, nullptr, &g, static_cast<GdkWindowHints>(mask));
  }
  if (def.x && def.y) gtk_window_move(w->window, *def.x, *def.y);
  else if (def.center) gtk_window_set_position(w->window, GTK_WIN_POS_CENTER);
  if (def.transparent) {
    // Clear parts show what lies beneath (needs a compositor; black without one).
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(w->window));
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(GTK_WIDGET(w->window), rgba);
    gtk_widget_set_app_paintable(GTK_WIDGET(w->window), TRUE);
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(w->view, &clear);
  } else if (def.background_color) {
    char css[96];
    std::snprintf(css, sizeof css, "window { background-color: rgba(%u,%u,%u,%.3f); }",
                  def.background_color->r, def.background_color->g, def.background_color->b,
                  def.background_color->a / 255.0);
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(w->window)),
                                   GTK_STYLE_PROVIDER(provider), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
  }
  if (context_.default_window_icon.rgba) {
    GdkPixbuf* icon = gdk_pixbuf_new_from_data(context_.default_window_icon.rgba, GDK_COLORSPACE_RGB, TRUE, 8,
                                               32, 32, 32 * 4, nullptr, nullptr);
    gtk_window_set_icon(w->window, icon);
    g_object_unref(icon);
  }
  // Without a frame, a resizable window gets resize edges of its own.
  if (!def.decorations && def.resizable) add_with_resize_edges(w->window, GTK_WIDGET(w->view));
  else gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));

  Window* raw = w.get();
  g_signal_connect(w->ucm, (std::string("script-message-with-reply-received::") + kBridgeName).c_str(),
                   G_CALLBACK(ShellSignals::on_bridge), raw);
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(ShellSignals::on_decide_policy), raw);
  g_signal_connect(w->view, "show-notification", G_CALLBACK(ShellSignals::on_show_notification), raw);
  g_signal_connect(w->view, "load-changed", G_CALLBACK(ShellSignals::on_load_changed), raw);
  g_signal_connect(w->view, "permission-request", G_CALLBACK(ShellSignals::on_permission_request), raw);
  g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(ShellSignals::on_web_process_terminated), raw);
  g_signal_connect(w->window, "delete-event", G_CALLBACK(ShellSignals::on_delete), raw);
  g_signal_connect(w->window, "destroy", G_CALLBACK(ShellSignals::on_destroy), raw);
  windows_.emplace(def.label, std::move(w));

  for (auto& [name, hook] : plugins_)
    if (hook) hook(*this, *raw);

  raw->start_url = std::string(kPageOrigin) + "/" + def.url;
  raw->loaded_at_us = g_get_monotonic_time();
  webkit_web_view_load_uri(raw->view, raw->start_url.c_str());
  gtk_widget_show(GTK_WIDGET(raw->view));
  gtk_widget_realize(GTK_WIDGET(raw->window));
  if (def.maximized) gtk_window_maximize(raw->window);
  if (def.visible) gtk_widget_show(GTK_WIDGET(raw->window));
  return raw;
}

void Shell::destroy_window(Window* w) {
  auto it = windows_.find(w->label);
  if (it == windows_.end() || it->second.get() != w) return;
  if (w->reload_source) g_source_remove(w->reload_source);
  g_object_unref(w->ucm);
  windows_.erase(it);
  if (windows_.empty()) exit(0);  // the last window closed: the application ends
}

void Shell::request_close(Window& w) { gtk_window_close(w.window); }

namespace {

constexpr const char* kViewTarget = "shell::webview";
// A page that stayed up this long since its last load starts the back-off afresh.
constexpr std::int64_t kSteadyUs = 60'000'000;
constexpr unsigned kMaxReloadDelayS = 30;

// The label of a window, for a GLib source that may outlive it.
std::string* label_copy(const Window& w) { return new std::string(w.label); }
void free_label(gpointer data) { delete static_cast<std::string*>(data); }

gboolean reload_page(gpointer data) {
  Shell* self = Shell::current();
  Window* w = self ? self->find(*static_cast<std::string*>(data)) : nullptr;
  if (w) {
    w->reload_source = 0;
    w->loaded_at_us = g_get_monotonic_time();
    webkit_web_view_load_uri(w->view, w->start_url.c_str());
  }
  return G_SOURCE_REMOVE;
}

gboolean close_window(gpointer data) {
  Shell* self = Shell::current();
  if (Window* w = self ? self->find(*static_cast<std::string*>(data)) : nullptr)
    gtk_widget_destroy(GTK_WIDGET(w->window));
  return G_SOURCE_REMOVE;
}

}  // namespace

void Shell::web_process_ended(Window& w, WebKitWebProcessTerminationReason reason) {
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "it crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "it exceeded its memory limit"
                                                                         : "it was ended";
  const std::string what = "the web process of window " + w.label + " ended (" + why + ")";
  const bool configured = std::any_of(context_.config.windows.begin(), context_.config.windows.end(),
                                      [&w](const WindowDefinition& d) { return d.label == w.label; });
  if (!configured && !gtk_widget_get_visible(GTK_WIDGET(w.window))) {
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
  w.reload_source = g_timeout_add_full(G_PRIORITY_DEFAULT, delay_s * 1000, reload_page, label_copy(w), free_label);
}

void hide_window(Window& w) {
  GtkWidget* widget = GTK_WIDGET(w.window);
  GdkWindow* gdkw = gtk_widget_get_window(widget);
  if (gdkw && gtk_widget_get_mapped(widget)) {
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdkw, &frame);
    int x = 0, y = 0;
    gdk_window_get_origin(gdkw, &x, &y);
    w.frame_dx = x - frame.x;
    w.frame_dy = y - frame.y;
    w.hidden_in_place = true;
  }
  gtk_widget_hide(widget);
}

void show_window(Window& w) {
  GtkWidget* widget = GTK_WIDGET(w.window);
  GdkWindow* gdkw = gtk_widget_get_window(widget);
  if (gdkw && w.hidden_in_place && !gtk_widget_get_visible(widget)) {
    // The hidden X window is where it was left (or moved to since); GTK hands a
    // position asked for before the map to the window manager as the user's.
    int x = 0, y = 0;
    gdk_window_get_origin(gdkw, &x, &y);
    gtk_window_move(w.window, x - w.frame_dx, y - w.frame_dy);
  }
  w.hidden_in_place = false;
  gtk_widget_show(widget);
}

std::expected<void, std::string> Shell::show(std::string_view label) {
  Window* w = find(label);
  if (!w) return std::unexpected("window not found: " + std::string(label));
  show_window(*w);
  return {};
}

std::expected<void, std::string> Shell::hide(std::string_view label) {
  Window* w = find(label);
  if (!w) return std::unexpected("window not found: " + std::string(label));
  hide_window(*w);
  return {};
}

std::expected<void, std::string> Shell::focus(std::string_view label, std::uint32_t time) {
  Window* w = find(label);
  if (!w) return std::unexpected("window not found: " + std::string(label));
  gtk_window_present_with_time(w->window, time);
  return {};
}

std::uint32_t startup_token_time(std::string_view token) {
  const auto at = token.find("_TIME");
  if (at == std::string_view::npos) return 0;
  std::uint64_t time = 0;
  std::size_t i = at + 5;
  for (; i < token.size() && token[i] >= '0' && token[i] <= '9'; ++i) {
    time = time * 10 + static_cast<std::uint64_t>(token[i] - '0');
    if (time > 0xffffffffu) return 0;
  }
  return i == at + 5 ? 0 : static_cast<std::uint32_t>(time);
}

std::expected<std::uint32_t, std::string> Shell::apply_startup_token(std::string_view label, std::string_view token) {
  Window* w = find(label);
  if (!w) return std::unexpected("window not found: " + std::string(label));
  const std::uint32_t time = startup_token_time(token);
  if (token.starts_with("_TIME")) {
    // A bare launch time: it becomes the user time that the window manager weighs when
    // the window is mapped or asks for the focus.
    GdkWindow* gdkw = gtk_widget_get_window(GTK_WIDGET(w->window));
    if (gdkw && time != 0 && GDK_IS_X11_WINDOW(gdkw)) gdk_x11_window_set_user_time(gdkw, time);
  } else if (!token.empty()) {
    gtk_window_set_startup_id(w->window, std::string(token).c_str());
  }
  return time;
}

std::expected<void, std::string> Shell::unminimize(std::string_view label) {
  Window* w = find(label);
  if (!w) return std::unexpected("window not found: " + std::string(label));
  gtk_window_deiconify(w->window);
  return {};
}

std::expected<void, std::string> Shell::set_size(std::string_view label, int width, int height) {
  Window* w = find(label);
  if (!w) return std::unexpected("window not found: " + std::string(label));
  if (width < 1 || height < 1) return std::unexpected(std::string("invalid window size"));
  gtk_window_resize(w->window, width, height);
  return {};
}

Window* Shell::find(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

std::vector<std::string> Shell::labels() const {
  std::vector<std::string> out;
  for (const auto& [label, w] : windows_) out.push_back(label);
  return out;
}

void Shell::emit(std::string_view event, const nlohmann::json& payload, std::string_view label) {
  std::string script;
  for (auto& [l, w] : windows_) {
    if (!label.empty() && l != label) continue;
    bool listens = false;
    for (const auto& [id, name] : w->listeners) listens = listens || name == event;
    if (!listens) continue;
    if (script.empty())
      script = "window.__ovraShell && window.__ovraShell.receive && window.__ovraShell.receive(" +
               to_json_text(nlohmann::json(std::string(event))) + ", " + to_json_text(payload) + ");";
    webkit_web_view_evaluate_javascript(w->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
}

void Shell::exit(int code) {
  exit_code_ = code;
  g_loop_running = false;
  gtk_main_quit();
}

void Shell::add_exit_step(std::function<void()> step) { exit_steps_.push_back(std::move(step)); }

void Shell::handle_call(Window& w, std::string name, nlohmann::json args, bool bytes, Responder respond) {
  if (name.starts_with("plugin:")) {
    if (!context_.permissions.allows(name, w.label, true)) {
      respond(std::unexpected("Command " + name + " not allowed by ACL"));
      return;
    }
    if (bytes) {
      respond(std::unexpected("Command " + name + " does not take a bytes payload"));
      return;
    }
    // Acts on the calling window; the answer goes back at once.
    CommandResult result;
    try {
      result = run_plugin_command(*this, w, name, args);
    } catch (const std::exception& e) {
      result = std::unexpected("Command " + name + " failed: " + e.what());
    }
    respond(std::move(result));
    return;
  }
  CommandCall call{name, std::move(args), bytes, w.label, respond};
  if (!on_command_ || !on_command_(std::move(call)))
    respond(std::unexpected("Command " + name + " not found"));
}

std::expected<void, std::string> show_notification(const std::string& title, const std::string& body) {
  if (!notify_is_initted() && !notify_init("Ovra")) return std::unexpected(std::string("notifications unavailable"));
  NotifyNotification* n = notify_notification_new(title.c_str(), body.empty() ? nullptr : body.c_str(), nullptr);
  GError* error = nullptr;
  bool ok = notify_notification_show(n, &error);
  g_object_unref(n);
  if (!ok) {
    std::string text = error ? error->message : "notification not shown";
    if (error) g_error_free(error);
    return std::unexpected(text);
  }
  return {};
}

namespace {

struct ReadyData {
  Shell* shell;
  Shell::SetupStep* setup;
};

}  // namespace

std::expected<void, std::string> Shell::init() {
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr))
    return std::unexpected(std::string("cannot open the display (GTK could not be initialised)"));
  init_web_context();
  return {};
}

std::expected<void, std::string> Shell::run() {
  if (auto ready = init(); !ready) return ready;
  // When the loop is ready: the configured windows, then the setup step.
  auto* ready = new ReadyData{this, &setup_};
  g_idle_add_full(G_PRIORITY_HIGH, [](gpointer data) -> gboolean {
    std::unique_ptr<ReadyData> rd(static_cast<ReadyData*>(data));
    for (const auto& def : rd->shell->context_.config.windows) {
      if (!def.create) continue;
      auto created = rd->shell->create_window(def);
      if (!created) fatal("Failed to setup app: " + created.error());
    }
    if (*rd->setup) {
      auto done = (*rd->setup)(*rd->shell);
      if (!done) fatal("Failed to setup app: " + done.error());
    }
    return G_SOURCE_REMOVE;
  }, ready, nullptr);
  g_loop_running = true;
  gtk_main();
  g_loop_running = false;
  for (auto& step : exit_steps_) step();
  // Store writes that pages asked for before the end are finished, not cut off.
  (void)wait_for_work_to_finish(std::chrono::seconds(10));
  std::fflush(nullptr);
  _exit(exit_code_);
}

}  // namespace ovra::shell
