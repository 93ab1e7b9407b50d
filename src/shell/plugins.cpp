// The shell's plugin commands that the permission table lets through. Every allowed key
// has a defined answer: the ones the pages use act on the calling window; the rest
// answer with plain information or fail with a clear text. The window's own commands
// (the "window" plugin, and the view's size and inspector) are the engine's.
#include <filesystem>

#include "shell/shell.hpp"

namespace ovra::shell {
namespace {

using nlohmann::json;

CommandResult fail(std::string text) { return std::unexpected(std::move(text)); }

// Takes the whole key, not just the command, so that the text names the plugin as well.
CommandResult unsupported(std::string_view key) {
  return fail("Command " + std::string(key) + " is not supported by this shell");
}

// A missing key and a value of another type both give nullopt, so get() is never asked for a
// string that is not there.
std::optional<std::string> str_arg(const json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The cast matters: isalnum is undefined for the negative values a plain char can have.
bool valid_event_name(std::string_view e) {
  if (e.empty()) return false;
  for (char c : e)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '/' || c == ':' || c == '_'))
      return false;
  return true;
}

// A missing path becomes the empty path, so basename and dirname answer "", is_absolute answers
// false and extname fails.
std::filesystem::path path_arg(const json& args) {
  auto p = str_arg(args, "path");
  return p ? std::filesystem::path(*p) : std::filesystem::path();
}

// Works on the text of the paths alone and never looks at the disk: "/a/./b/../c" normalizes to
// "/a/c" whether or not those folders exist.
CommandResult path_command(std::string_view cmd, const json& args, std::string_view key) {
  namespace fs = std::filesystem;
  if (cmd == "basename") return json(path_arg(args).filename().string());
  if (cmd == "dirname") return json(path_arg(args).parent_path().string());
  if (cmd == "extname") {
    auto ext = path_arg(args).extension().string();
    if (ext.empty()) return fail("the path has no extension");
    // Drops the dot: "a.tar.gz" answers "gz". The empty case has to be handled above, since
    // substr(1) throws on an empty string.
    return json(ext.substr(1));
  }
  if (cmd == "is_absolute") return json(path_arg(args).is_absolute());
  if (cmd == "normalize") return json(path_arg(args).lexically_normal().string());
  if (cmd == "join" || cmd == "resolve") {
    // Follows the rules of path's /=, so an absolute element replaces what came before it: ["/a",
    // "b", "../c"] gives "/a/c", but ["/a", "/b"] gives "/b". Elements that are not strings are
    // skipped.
    fs::path out;
    if (args.contains("paths") && args["paths"].is_array())
      for (const auto& p : args["paths"])
        if (p.is_string()) out /= p.get<std::string>();
    return json(out.lexically_normal().string());
  }
  return unsupported(key);  // resolve_directory: the pages use no system folder
}

CommandResult notification_command(std::string_view cmd, const json& args, std::string_view key) {
  // The permission answers are constants; nobody is asked.
  if (cmd == "is_permission_granted") return json(true);
  if (cmd == "request_permission" || cmd == "permission_state") return json("granted");
  if (cmd == "check_permissions") return json{{"display", "granted"}};
  // Shared by the single and the batch form. A title or body that is missing or not a string is
  // shown as empty text rather than refused.
  auto notify_one = [](const json& options) -> CommandResult {
    if (!options.is_object()) return fail("notification options must be an object");
    std::string title =
        options.contains("title") && options["title"].is_string() ? options["title"].get<std::string>() : "";
    std::string body =
        options.contains("body") && options["body"].is_string() ? options["body"].get<std::string>() : "";
    auto shown = show_notification(title, body);
    if (!shown) return fail(shown.error());
    return json(nullptr);
  };
  // The options may sit under "options" or be the argument object itself.
  if (cmd == "notify" || cmd == "show") return notify_one(args.contains("options") ? args["options"] : args);
  if (cmd == "batch") {
    if (!args.contains("notifications") || !args["notifications"].is_array())
      return fail("plugin:notification|batch needs an array notifications");
    // Stops at the first failure and answers with it; the notifications before it have already
    // been shown. An empty array succeeds.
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
  // The key must start with "plugin:", whose 7 bytes are skipped here. In "plugin:event|listen"
  // the bar is at 12, so the plugin is the 5 bytes "event" and the command is "listen".
  std::string_view plugin = key.substr(7, bar - 7), cmd = key.substr(bar + 1);
  const auto& ctx = shell.context();

  if (plugin == "app") {
    if (cmd == "version")
      return json(std::to_string(ctx.package.version.major) + "." +
                  std::to_string(ctx.package.version.minor) + "." +
                  std::to_string(ctx.package.version.patch));
    if (cmd == "name") return json(ctx.package.name);
    if (cmd == "identifier") return json(ctx.config.identifier);
    if (cmd == "toolkit_version") return json(engine_version());
    if (cmd == "bundle_type") return json(nullptr);
    if (cmd == "supports_multiple_windows") return json(true);
    if (cmd == "register_listener" || cmd == "remove_listener") return json(nullptr);
    return unsupported(key);
  }
  if (plugin == "event") {
    // Checked before the command is looked at, so unlisten and the emits need a valid event name
    // as well.
    auto event = str_arg(args, "event");
    if (!event || !valid_event_name(*event))
      return fail("invalid event name: only alphanumerics, '-', '/', ':' and '_' are allowed");
    if (cmd == "listen") {
      // One counter serves all windows, so an id is not handed out twice in a process. Shell::emit
      // reads the map filled here to decide which pages get an event.
      static std::int64_t next = 1;
      std::int64_t id = next++;
      w.listeners[id] = *event;
      return json(id);
    }
    if (cmd == "unlisten") {
      // Only the caller's own listeners can be removed. An unknown id, or one that is not an
      // integer, changes nothing and still answers null.
      if (args.contains("eventId") && args["eventId"].is_number_integer())
        w.listeners.erase(args["eventId"].get<std::int64_t>());
      return json(nullptr);
    }
    json payload = args.contains("payload") ? args["payload"] : json(nullptr);
    if (cmd == "emit") {
      // Without a label the event goes to every listening window, the caller included.
      shell.emit(*event, payload);
      return json(nullptr);
    }
    if (cmd == "emit_to") {
      // A non-empty label that matches no window still answers null, because emit reports nothing
      // back.
      auto target = str_arg(args, "target");
      if (!target) return fail("plugin:event|emit_to needs a target window label");
      shell.emit(*event, payload, *target);
      return json(nullptr);
    }
    return unsupported(key);
  }
  if (plugin == "window") {
    // The list needs the shell; the other window commands concern the caller and go to its own
    // window object.
    if (cmd == "get_all_windows") return json(shell.labels());
    return w.plugin_command(plugin, cmd, args);
  }
  if (plugin == "webview") {
    if (cmd == "get_all_webviews") {
      json list = json::array();
      // Each window yields one entry that carries its label twice, as the view's label and as the
      // window's.
      for (const auto& l : shell.labels()) list.push_back({{"label", l}, {"windowLabel", l}});
      return list;
    }
    if (cmd == "webview_position") return json{{"x", 0}, {"y", 0}};
    return w.plugin_command(plugin, cmd, args);
  }
  if (plugin == "path") return path_command(cmd, args, key);
  if (plugin == "notification") return notification_command(cmd, args, key);
  // image, menu, resources, tray: the pages build no native menus, trays or images.
  return unsupported(key);
}

}  // namespace ovra::shell
