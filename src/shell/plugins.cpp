// The shell's plugin commands that the permission table lets through. Every allowed key
// has a defined answer: the ones the pages use act on the calling window; the rest
// answer with plain information or fail with a clear text.
#include <filesystem>

#include "shell/app.hpp"

namespace ovra::shell {
namespace {

using nlohmann::json;

CommandResult fail(std::string text) { return std::unexpected(std::move(text)); }

CommandResult unsupported(std::string_view key) {
  return fail("Command " + std::string(key) + " is not supported by this shell");
}

double scale_of(GtkWindow* w) { return gtk_widget_get_scale_factor(GTK_WIDGET(w)); }

json monitor_json(GdkMonitor* m) {
  if (!m) return nullptr;
  GdkRectangle r{};
  gdk_monitor_get_geometry(m, &r);
  int scale = gdk_monitor_get_scale_factor(m);
  const char* model = gdk_monitor_get_model(m);
  return json{{"name", model ? json(model) : json(nullptr)},
              {"position", {{"x", r.x * scale}, {"y", r.y * scale}}},
              {"size", {{"width", r.width * scale}, {"height", r.height * scale}}},
              {"scaleFactor", scale}};
}

GdkDevice* pointer() {
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  return seat ? gdk_seat_get_pointer(seat) : nullptr;
}

std::optional<std::string> str_arg(const json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool valid_event_name(std::string_view e) {
  if (e.empty()) return false;
  for (char c : e)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '/' || c == ':' || c == '_'))
      return false;
  return true;
}

CommandResult window_command(Shell& shell, Window& w, std::string_view cmd, const json& args,
                             std::string_view key) {
  GtkWindow* gw = w.window;
  GtkWidget* gwid = GTK_WIDGET(gw);
  GdkWindow* gdkw = gtk_widget_get_window(gwid);
  const auto state = gdkw ? gdk_window_get_state(gdkw) : GdkWindowState{};
  const double scale = scale_of(gw);
  if (cmd == "close") { shell.request_close(w); return json(nullptr); }
  if (cmd == "hide") { hide_window(w); return json(nullptr); }
  if (cmd == "show") { show_window(w); return json(nullptr); }
  if (cmd == "minimize") { gtk_window_iconify(gw); return json(nullptr); }
  if (cmd == "toggle_maximize" || cmd == "internal_toggle_maximize") {
    if (gtk_window_is_maximized(gw)) gtk_window_unmaximize(gw);
    else gtk_window_maximize(gw);
    return json(nullptr);
  }
  if (cmd == "set_size") {
    const json& v = args.contains("value") && args["value"].is_object() ? args["value"] : args;
    if (!v.contains("width") || !v.contains("height") || !v["width"].is_number() || !v["height"].is_number())
      return fail("plugin:window|set_size needs numbers width and height (logical pixels)");
    double wd = v["width"].get<double>(), ht = v["height"].get<double>();
    if (!(wd >= 1 && ht >= 1 && wd < 100000 && ht < 100000)) return fail("plugin:window|set_size: size out of range");
    gtk_window_resize(gw, static_cast<int>(wd), static_cast<int>(ht));
    return json(nullptr);
  }
  if (cmd == "start_dragging") {
    GdkDevice* dev = pointer();
    if (!dev) return fail("no pointer device");
    // A move begun once the button is up would follow the pointer, keyboard grabbed,
    // until the next click: only a press still held starts one.
    GdkModifierType held{};
    gdk_device_get_state(dev, gtk_widget_get_window(gwid), nullptr, &held);
    if (!(held & GDK_BUTTON1_MASK)) return json(nullptr);
    int x = 0, y = 0;
    gdk_device_get_position(dev, nullptr, &x, &y);
    gtk_window_begin_move_drag(gw, 1, x, y, GDK_CURRENT_TIME);
    return json(nullptr);
  }
  if (cmd == "is_always_on_top") return json((state & GDK_WINDOW_STATE_ABOVE) != 0);
  if (cmd == "is_closable") return json(gtk_window_get_deletable(gw) != FALSE);
  if (cmd == "is_decorated") return json(gtk_window_get_decorated(gw) != FALSE);
  if (cmd == "is_enabled") return json(gtk_widget_is_sensitive(gwid) != FALSE);
  if (cmd == "is_focused") return json(gtk_window_is_active(gw) != FALSE);
  if (cmd == "is_fullscreen") return json((state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
  if (cmd == "is_maximizable" || cmd == "is_resizable") return json(gtk_window_get_resizable(gw) != FALSE);
  if (cmd == "is_minimizable") return json(true);
  if (cmd == "is_maximized") return json(gtk_window_is_maximized(gw) != FALSE);
  if (cmd == "is_minimized") return json((state & GDK_WINDOW_STATE_ICONIFIED) != 0);
  if (cmd == "is_visible") return json(gtk_widget_get_visible(gwid) != FALSE);
  if (cmd == "title") return json(gtk_window_get_title(gw) ? gtk_window_get_title(gw) : "");
  if (cmd == "inner_size" || cmd == "outer_size") {
    int wd = 0, ht = 0;
    gtk_window_get_size(gw, &wd, &ht);
    return json{{"width", static_cast<int>(wd * scale)}, {"height", static_cast<int>(ht * scale)}};
  }
  if (cmd == "inner_position" || cmd == "outer_position") {
    int x = 0, y = 0;
    gtk_window_get_position(gw, &x, &y);
    return json{{"x", static_cast<int>(x * scale)}, {"y", static_cast<int>(y * scale)}};
  }
  if (cmd == "scale_factor") return json(scale);
  if (cmd == "theme") {
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return json(dark ? "dark" : "light");
  }
  if (cmd == "get_all_windows") return json(shell.labels());
  GdkDisplay* display = gdk_display_get_default();
  if (cmd == "current_monitor")
    return gdkw ? monitor_json(gdk_display_get_monitor_at_window(display, gdkw)) : json(nullptr);
  if (cmd == "primary_monitor") return monitor_json(gdk_display_get_primary_monitor(display));
  if (cmd == "available_monitors") {
    json list = json::array();
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
      list.push_back(monitor_json(gdk_display_get_monitor(display, i)));
    return list;
  }
  if (cmd == "cursor_position") {
    GdkDevice* dev = pointer();
    if (!dev) return fail("no pointer device");
    int x = 0, y = 0;
    gdk_device_get_position(dev, nullptr, &x, &y);
    return json{{"x", x}, {"y", y}};
  }
  if (cmd == "monitor_from_point") {
    if (!args.contains("x") || !args.contains("y") || !args["x"].is_number() || !args["y"].is_number())
      return fail("plugin:window|monitor_from_point needs numbers x and y");
    return monitor_json(gdk_display_get_monitor_at_point(display, args["x"].get<int>(), args["y"].get<int>()));
  }
  return unsupported(key);  // activity_name, scene_identifier: other platforms only
}

std::filesystem::path path_arg(const json& args) {
  auto p = str_arg(args, "path");
  return p ? std::filesystem::path(*p) : std::filesystem::path();
}

CommandResult path_command(std::string_view cmd, const json& args, std::string_view key) {
  namespace fs = std::filesystem;
  if (cmd == "basename") return json(path_arg(args).filename().string());
  if (cmd == "dirname") return json(path_arg(args).parent_path().string());
  if (cmd == "extname") {
    auto ext = path_arg(args).extension().string();
    if (ext.empty()) return fail("the path has no extension");
    return json(ext.substr(1));
  }
  if (cmd == "is_absolute") return json(path_arg(args).is_absolute());
  if (cmd == "normalize") return json(path_arg(args).lexically_normal().string());
  if (cmd == "join" || cmd == "resolve") {
    fs::path out;
    if (args.contains("paths") && args["paths"].is_array())
      for (const auto& p : args["paths"])
        if (p.is_string()) out /= p.get<std::string>();
    return json(out.lexically_normal().string());
  }
  return unsupported(key);  // resolve_directory: the pages use no system folder
}

CommandResult notification_command(std::string_view cmd, const json& args, std::string_view key) {
  if (cmd == "is_permission_granted") return json(true);
  if (cmd == "request_permission" || cmd == "permission_state") return json("granted");
  if (cmd == "check_permissions") return json{{"display", "granted"}};
  auto notify_one = [](const json& options) -> CommandResult {
    if (!options.is_object()) return fail("notification options must be an object");
    std::string title = options.contains("title") && options["title"].is_string() ? options["title"].get<std::string>() : "";
    std::string body = options.contains("body") && options["body"].is_string() ? options["body"].get<std::string>() : "";
    auto shown = show_notification(title, body);
    if (!shown) return fail(shown.error());
    return json(nullptr);
  };
  if (cmd == "notify" || cmd == "show") return notify_one(args.contains("options") ? args["options"] : args);
  if (cmd == "batch") {
    if (!args.contains("notifications") || !args["notifications"].is_array())
      return fail("plugin:notification|batch needs an array notifications");
    for (const auto& n : args["notifications"]) {
      auto r = notify_one(n);
      if (!r) return r;
    }
    return json(nullptr);
  }
  if (cmd == "get_active" || cmd == "get_pending") return json::array();
  if (cmd == "cancel" || cmd == "remove_active" || cmd == "register_action_types") return json(nullptr);
  return unsupported(key);  // channels and action listeners belong to mobile platforms
}

}  // namespace

CommandResult run_plugin_command(Shell& shell, Window& w, std::string_view key, const json& args) {
  auto bar = key.find('|');
  if (bar == std::string_view::npos) return unsupported(key);
  std::string_view plugin = key.substr(7, bar - 7), cmd = key.substr(bar + 1);
  const auto& ctx = shell.context();

  if (plugin == "app") {
    if (cmd == "version") return json(std::to_string(ctx.package.version.major) + "." +
                                      std::to_string(ctx.package.version.minor) + "." +
                                      std::to_string(ctx.package.version.patch));
    if (cmd == "name") return json(ctx.package.name);
    if (cmd == "identifier") return json(ctx.config.identifier);
    if (cmd == "toolkit_version")
      return json(std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) +
                  "." + std::to_string(webkit_get_micro_version()));
    if (cmd == "bundle_type") return json(nullptr);
    if (cmd == "supports_multiple_windows") return json(true);
    if (cmd == "register_listener" || cmd == "remove_listener") return json(nullptr);
    return unsupported(key);
  }
  if (plugin == "event") {
    auto event = str_arg(args, "event");
    if (!event || !valid_event_name(*event))
      return fail("invalid event name: only alphanumerics, '-', '/', ':' and '_' are allowed");
    if (cmd == "listen") {
      static std::int64_t next = 1;
      std::int64_t id = next++;
      w.listeners[id] = *event;
      return json(id);
    }
    if (cmd == "unlisten") {
      if (args.contains("eventId") && args["eventId"].is_number_integer())
        w.listeners.erase(args["eventId"].get<std::int64_t>());
      return json(nullptr);
    }
    json payload = args.contains("payload") ? args["payload"] : json(nullptr);
    if (cmd == "emit") {
      shell.emit(*event, payload);
      return json(nullptr);
    }
    if (cmd == "emit_to") {
      auto target = str_arg(args, "target");
      if (!target) return fail("plugin:event|emit_to needs a target window label");
      shell.emit(*event, payload, *target);
      return json(nullptr);
    }
    return unsupported(key);
  }
  if (plugin == "window") return window_command(shell, w, cmd, args, key);
  if (plugin == "webview") {
    if (cmd == "get_all_webviews") {
      json list = json::array();
      for (const auto& l : shell.labels()) list.push_back({{"label", l}, {"windowLabel", l}});
      return list;
    }
    if (cmd == "webview_position") return json{{"x", 0}, {"y", 0}};
    if (cmd == "webview_size") {
      GtkAllocation a{};
      gtk_widget_get_allocation(GTK_WIDGET(w.view), &a);
      double s = scale_of(w.window);
      return json{{"width", static_cast<int>(a.width * s)}, {"height", static_cast<int>(a.height * s)}};
    }
    if (cmd == "internal_toggle_devtools") {
      if (!shell.automation()) return fail("developer tools are off in this build");
      webkit_web_inspector_show(webkit_web_view_get_inspector(w.view));
      return json(nullptr);
    }
    return unsupported(key);
  }
  if (plugin == "path") return path_command(cmd, args, key);
  if (plugin == "notification") return notification_command(cmd, args, key);
  // image, menu, resources, tray: the pages build no native menus, trays or images.
  return unsupported(key);
}

}  // namespace ovra::shell
