// ovra-schtasks: the host's task-scheduler tool on Linux. It takes the schtasks
// arguments the host uses, keeps each task as its Task XML under
// $XDG_DATA_HOME/ovra/tasks/, answers as schtasks does (exit code 0 on success, 1 with
// an "ERROR: " line on standard error otherwise), and keeps an XDG autostart entry
// ($XDG_CONFIG_HOME/autostart/) in step with each enabled logon task, so that the task
// really starts its program when the user logs in to the desktop.
//
// The usage text below lists the forms it takes.
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/system_error.hpp"
#include "platform/text.hpp"

namespace {

namespace fs = std::filesystem;
using ovra::platform::system_error_text;

constexpr const char* kNotFound = "ERROR: The system cannot find the file specified.";

constexpr const char* kUsage =
    "ovra-schtasks: the task scheduler of Ovra's desktop interface on Linux. It keeps each task\n"
    "as its Task XML and keeps an XDG autostart entry in step with each enabled logon task.\n"
    "\n"
    "Usage:\n"
    "  ovra-schtasks /Query  /TN name [/XML]       show the task (exit code 0 when it exists), or\n"
    "                                             with /XML its definition as stored\n"
    "  ovra-schtasks /Create /TN name /XML file [/F]\n"
    "                                             create the task from a Task XML file (UTF-16LE\n"
    "                                             with FF FE, or UTF-8); /F replaces an existing one\n"
    "  ovra-schtasks /Delete /TN name [/F]         delete the task and its autostart entry\n"
    "  ovra-schtasks --help | /?                   this text\n"
    "  ovra-schtasks --version                     the version\n"
    "\n"
    "Verbs and options are matched without regard to case. Exit code 0 on success; otherwise 1\n"
    "and a message beginning \"ERROR: \" on standard error.\n"
    "\n"
    "Files:\n"
    "  $XDG_DATA_HOME/ovra/tasks/<name>.xml                 (else ~/.local/share/...)\n"
    "  $XDG_CONFIG_HOME/autostart/ovra-task-<name>.desktop  (else ~/.config/...)\n"
    "  where <name> is the task name with every byte outside A-Z a-z 0-9 . _ - written as %XX.\n";

int fail(const std::string& text) {
  std::cerr << text << "\n";
  return 1;
}

// A command line this tool cannot read: the error, then where the usage is.
int syntax_error(const std::string& text = "ERROR: Invalid syntax.") {
  return fail(text + "\nType \"ovra-schtasks --help\" for usage.");
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Task names become file names: every byte outside [A-Za-z0-9._-] is %XX.
std::string encode_name(std::string_view name) { return ovra::percent_encode(name, "._-"); }

// The definition file as UTF-8 text: UTF-16LE after FF FE, UTF-8 otherwise (a UTF-8
// byte-order mark is skipped). Unpaired surrogates become U+FFFD.
std::string definition_text(const std::string& bytes) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE)
    return ovra::utf8_from_utf16(ovra::utf16_from_le_bytes(std::string_view(bytes).substr(2)));
  if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) return bytes.substr(3);
  return bytes;
}

std::string_view local_name(const char* name) {
  std::string_view n(name);
  auto colon = n.rfind(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

pugi::xml_node child_named(const pugi::xml_node& node, std::string_view name) {
  for (auto c : node.children())
    if (c.type() == pugi::node_element && local_name(c.name()) == name) return c;
  return {};
}

std::string trimmed_text(const pugi::xml_node& node) {
  std::string t = node.text().get();
  auto a = t.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return {};
  auto b = t.find_last_not_of(" \t\r\n");
  return t.substr(a, b - a + 1);
}

// Splits a command-line argument string at blanks; double quotes group.
std::vector<std::string> split_arguments(std::string_view s) {
  std::vector<std::string> out;
  std::string cur;
  bool quoted = false, have = false;
  for (char c : s) {
    if (c == '"') {
      quoted = !quoted;
      have = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (have) out.push_back(cur);
      cur.clear();
      have = false;
    } else {
      cur += c;
      have = true;
    }
  }
  if (have) out.push_back(cur);
  return out;
}

// One Exec argument as the desktop entry specification wants it: quoted when it holds a
// reserved character, with '"', '`', '$' and '\' escaped inside the quotes.
std::string exec_quote(const std::string& arg) {
  const std::string reserved = " \t\n\"'\\><~|&;$*?#()`";
  if (!arg.empty() && arg.find_first_of(reserved) == std::string::npos) return arg;
  std::string out = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// A value of a desktop entry key: backslash, line breaks and tabs escaped.
std::string desktop_value(const std::string& v) {
  return ovra::replace_chars(v, {{'\\', "\\\\"}, {'\n', "\\n"}, {'\r', "\\r"}, {'\t', "\\t"}});
}

struct Folders {
  fs::path tasks, autostart;
};

std::optional<Folders> folders(std::string& error) {
  auto data = ovra::platform::local_app_data();
  auto config = ovra::platform::config_home();
  if (!data || !config) {
    error = "ERROR: " + (data ? config.error() : data.error());
    return std::nullopt;
  }
  return Folders{*data / "ovra" / "tasks", *config / "autostart"};
}

// Writes bytes to target through a temporary file of this process in the same folder
// (mode 0600). Returns the errno of the failed step, or 0.
int write_atomically(const fs::path& target, const std::string& bytes) {
  fs::path tmp = target;
  tmp += ".tmp-" + std::to_string(ovra::platform::process_id());
  auto written = ovra::platform::write_file_atomically(target, tmp, bytes, 0600);
  return written ? 0 : written.error().error;
}

// The autostart entry for an enabled logon task with a command, or nothing.
std::optional<std::string> autostart_entry(const std::string& name, const pugi::xml_document& doc) {
  pugi::xml_node task = child_named(doc, "Task");
  pugi::xml_node settings = child_named(task, "Settings");
  if (auto e = child_named(settings, "Enabled"); e && trimmed_text(e) == "false") return std::nullopt;
  bool logon = false;
  for (auto trig : child_named(task, "Triggers").children()) {
    if (trig.type() != pugi::node_element || local_name(trig.name()) != "LogonTrigger") continue;
    auto e = child_named(trig, "Enabled");
    if (!e || trimmed_text(e) != "false") logon = true;
  }
  if (!logon) return std::nullopt;
  pugi::xml_node exec = child_named(child_named(task, "Actions"), "Exec");
  std::string command = trimmed_text(child_named(exec, "Command"));
  if (command.empty()) return std::nullopt;
  std::string line = exec_quote(command);
  for (const auto& a : split_arguments(trimmed_text(child_named(exec, "Arguments"))))
    line += " " + exec_quote(a);
  // "%" starts a field code in Exec; a literal one is doubled.
  std::string escaped;
  for (char c : line) escaped += c == '%' ? std::string("%%") : std::string(1, c);
  return "[Desktop Entry]\nType=Application\nName=" + desktop_value(name) +
         "\nExec=" + desktop_value(escaped) + "\nNoDisplay=true\nX-GNOME-Autostart-enabled=true\n";
}

int query(const Folders& f, const std::string& name, bool xml) {
  auto bytes = ovra::platform::read_regular_file(f.tasks / (encode_name(name) + ".xml"));
  if (!bytes) return fail(bytes.error() == ENOENT ? kNotFound : "ERROR: " + system_error_text(bytes.error()));
  if (xml) {
    std::fwrite(bytes->data(), 1, bytes->size(), stdout);
    return 0;
  }
  pugi::xml_document doc;
  std::string text = definition_text(*bytes);
  doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
  auto e = child_named(child_named(child_named(doc, "Task"), "Settings"), "Enabled");
  const char* status = e && trimmed_text(e) == "false" ? "Disabled" : "Ready";
  std::printf("\nFolder: \\\n%-40s %-22s %-15s\n%s %s %s\n%-40s %-22s %-15s\n", "TaskName", "Next Run Time",
              "Status", std::string(40, '=').c_str(), std::string(22, '=').c_str(),
              std::string(15, '=').c_str(), name.c_str(), "N/A", status);
  return 0;
}

int create(const Folders& f, const std::string& name, const fs::path& xml_file, bool force) {
  auto bytes = ovra::platform::read_regular_file(xml_file);
  if (!bytes) return fail(bytes.error() == ENOENT ? kNotFound : "ERROR: " + system_error_text(bytes.error()));
  const std::string text = definition_text(*bytes);
  pugi::xml_document doc;
  if (!doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8) ||
      !child_named(doc, "Task"))
    return fail("ERROR: The task XML is malformed.");

  const fs::path task_file = f.tasks / (encode_name(name) + ".xml");
  if (std::error_code ec; !force && fs::exists(task_file, ec))
    return fail("ERROR: Cannot create a file when that file already exists.");
  if (auto r = ovra::platform::create_private_folders(f.tasks); !r)
    return fail("ERROR: " + system_error_text(r.error()));
  if (int e = write_atomically(task_file, *bytes); e != 0) return fail("ERROR: " + system_error_text(e));

  const fs::path entry_file = f.autostart / ("ovra-task-" + encode_name(name) + ".desktop");
  if (auto entry = autostart_entry(name, doc)) {
    if (auto r = ovra::platform::create_private_folders(f.autostart); !r)
      return fail("ERROR: " + system_error_text(r.error()));
    if (int e = write_atomically(entry_file, *entry); e != 0) return fail("ERROR: " + system_error_text(e));
  } else {
    (void)ovra::platform::remove_file(entry_file);
  }
  std::printf("SUCCESS: The scheduled task \"%s\" has successfully been created.\n", name.c_str());
  return 0;
}

int remove_task(const Folders& f, const std::string& name) {
  const fs::path task_file = f.tasks / (encode_name(name) + ".xml");
  std::error_code ec;
  if (!fs::remove(task_file, ec)) return fail(!ec ? kNotFound : "ERROR: " + system_error_text(ec.value()));
  (void)ovra::platform::remove_file(f.autostart / ("ovra-task-" + encode_name(name) + ".desktop"));
  std::printf("SUCCESS: The scheduled task \"%s\" was successfully deleted.\n", name.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return syntax_error();
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h" || args[0] == "/?")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (args.size() == 1 && args[0] == "--version") {
    std::puts("ovra-schtasks " OVRA_VERSION);
    return 0;
  }
  const std::string& verb = args[0];
  std::optional<std::string> name, xml_file;
  bool xml = false, force = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (iequals(a, "/TN") && i + 1 < args.size()) {
      name = args[++i];
    } else if (iequals(a, "/XML")) {
      xml = true;
      if (iequals(verb, "/Create") && i + 1 < args.size()) xml_file = args[++i];
    } else if (iequals(a, "/F")) {
      force = true;
    } else {
      return syntax_error("ERROR: Invalid argument/option - '" + a + "'.");
    }
  }
  if (!name || name->empty()) return syntax_error();

  std::string error;
  auto f = folders(error);
  if (!f) return fail(error);
  if (iequals(verb, "/Query")) return query(*f, *name, xml);
  if (iequals(verb, "/Create")) {
    if (!xml_file) return syntax_error();
    return create(*f, *name, *xml_file, force);
  }
  if (iequals(verb, "/Delete")) return remove_task(*f, *name);
  return syntax_error();
}
