// The toolkit's log (GLib, GIO, GTK, GDK and the engine's messages in this process)
// routed into the host's log through a GLib log writer.
#include <glib.h>

#include <cstring>
#include <mutex>
#include <string>

#include "logging.hpp"
#include "shell/shell.hpp"

namespace ovra::shell {
namespace {

GLogWriterOutput write_glib_message(GLogLevelFlags flags, const GLogField* fields, gsize n_fields,
                                    gpointer data) {
  const logging::Level level = toolkit_log_level(flags);
  if (!logging::enabled(level)) return g_log_writer_default(flags, fields, n_fields, data);
  std::string domain, message;
  for (gsize i = 0; i < n_fields; ++i) {
    const GLogField& f = fields[i];
    if (!f.value) continue;
    const char* text = static_cast<const char*>(f.value);
    const std::size_t size = f.length < 0 ? std::strlen(text) : static_cast<std::size_t>(f.length);
    if (std::strcmp(f.key, "GLIB_DOMAIN") == 0)
      domain.assign(text, size);
    else if (std::strcmp(f.key, "MESSAGE") == 0)
      message.assign(text, size);
  }
  logging::write(level, "glib", domain.empty() ? message : domain + ": " + message);
  return G_LOG_WRITER_HANDLED;  // a fatal message still ends the process after this
}

}  // namespace

logging::Level toolkit_log_level(int glib_log_level) {
  using logging::Level;
  const int l = glib_log_level & G_LOG_LEVEL_MASK;
  if (l & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return Level::Error;
  if (l & G_LOG_LEVEL_WARNING) return Level::Warn;
  if (l & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return Level::Info;
  return Level::Debug;
}

void route_toolkit_log() {
  // GLib takes one writer per process and aborts on a second.
  static std::once_flag once;
  std::call_once(once, [] { g_log_set_writer_func(write_glib_message, nullptr, nullptr); });
}

}  // namespace ovra::shell
