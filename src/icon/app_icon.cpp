#include "icon/app_icon.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <cstdlib>
#include <mutex>

#include <spdlog/spdlog.h>

#include "platform/text.hpp"

namespace ovra::icon {

IconCache ICON_CACHE;

namespace {

constexpr const char* kLogTarget = "app_lib::icon";

void log_warn(const std::string& message) {
  auto logger = spdlog::get(kLogTarget);
  if (!logger) logger = spdlog::default_logger();
  logger->warn(message);
}

// The icon theme is used from blocking-pool threads: one private theme object (not the
// screen's, which belongs to the main thread), used by one thread at a time. Its name
// is GTK 3's default theme, which carries the generic icons.
std::mutex theme_mutex;
GtkIconTheme* theme_locked() {
  static GtkIconTheme* theme = [] {
    GtkIconTheme* t = gtk_icon_theme_new();
    gtk_icon_theme_set_custom_theme(t, "Adwaita");
    return t;
  }();
  return theme;
}

std::string canonical(const char* path) {
  char* real = realpath(path, nullptr);
  if (real == nullptr) return {};
  std::string out(real);
  std::free(real);
  return out;
}

// The icon of the desktop entry whose Exec names the file, or null.
GIcon* desktop_entry_icon(const std::string& file) {
  const std::string target = canonical(file.c_str());
  if (target.empty()) return nullptr;
  GIcon* found = nullptr;
  GList* all = g_app_info_get_all();
  for (GList* l = all; l != nullptr && found == nullptr; l = l->next) {
    auto* info = static_cast<GAppInfo*>(l->data);
    const char* exe = g_app_info_get_executable(info);
    GIcon* icon = g_app_info_get_icon(info);
    if (exe == nullptr || *exe == '\0' || icon == nullptr) continue;
    std::string resolved;
    if (exe[0] == '/') {
      resolved = canonical(exe);
    } else if (gchar* in_path = g_find_program_in_path(exe)) {
      resolved = canonical(in_path);
      g_free(in_path);
    }
    if (!resolved.empty() && resolved == target) found = G_ICON(g_object_ref(icon));
  }
  g_list_free_full(all, g_object_unref);
  return found;
}

struct Extracted {
  std::optional<std::string> url;  // nothing: no icon
};

std::expected<Extracted, std::string> extract_uncached(const std::string& path) {
  GIcon* icon = desktop_entry_icon(path);
  if (icon == nullptr) icon = g_themed_icon_new("application-x-executable");

  GdkPixbuf* pixbuf = nullptr;
  GError* error = nullptr;
  bool looked_up = false;
  {
    std::lock_guard lock(theme_mutex);
    GtkIconInfo* info = gtk_icon_theme_lookup_by_gicon(theme_locked(), icon, kIconSize, GTK_ICON_LOOKUP_FORCE_SIZE);
    if (info != nullptr) {
      looked_up = true;
      pixbuf = gtk_icon_info_load_icon(info, &error);
      g_object_unref(info);
    }
  }
  g_object_unref(icon);
  if (!looked_up) return Extracted{};
  if (pixbuf == nullptr) {
    if (error != nullptr) g_error_free(error);
    return std::unexpected(std::string("could not read the icon's colour bitmap"));
  }

  // RGBA, 8 bits per channel; an image without alpha becomes fully opaque.
  GdkPixbuf* rgba = gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
  g_object_unref(pixbuf);
  if (rgba == nullptr) return std::unexpected(std::string("could not read the icon's colour bitmap"));
  gchar* png = nullptr;
  gsize png_size = 0;
  gboolean saved = gdk_pixbuf_save_to_buffer(rgba, &png, &png_size, "png", &error, nullptr);
  g_object_unref(rgba);
  if (!saved) {
    std::string text = "PNG encode failed: " + std::string(error != nullptr ? error->message : "unknown error");
    if (error != nullptr) g_error_free(error);
    return std::unexpected(text);
  }
  gchar* b64 = g_base64_encode(reinterpret_cast<const guchar*>(png), png_size);
  std::string url = std::string("data:image/png;base64,") + b64;
  g_free(b64);
  g_free(png);
  return Extracted{std::move(url)};
}

void store(const std::string& path, std::optional<std::string> value) {
  auto guard = ICON_CACHE.lock.lock();
  if (!guard) return;  // a poisoned cache only skips the store
  ICON_CACHE.entries[path] = std::move(value);
}

}  // namespace

bool is_pseudo_path(std::string_view path) {
  if (path.size() < 5) return false;
  std::string lower(path);
  for (auto& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower == "\\\\kernel\\system" || lower.rfind("ovra:", 0) == 0 || lower.rfind("session:", 0) == 0;
}

std::expected<std::optional<std::string>, std::string> extract_icon_data_url(const std::string& path) {
  if (is_pseudo_path(path)) return std::optional<std::string>{};
  if (path.find('\0') != std::string::npos) return std::unexpected(std::string(kNulInPath));
  {
    auto guard = ICON_CACHE.lock.lock();
    if (!guard) return std::unexpected(std::string("icon cache poisoned"));
    auto it = ICON_CACHE.entries.find(path);
    if (it != ICON_CACHE.entries.end()) return it->second;
  }

  struct stat st{};
  if (::stat(path.c_str(), &st) < 0) {
    // The file is gone or cannot be reached: remembered as having no icon.
    store(path, std::nullopt);
    return std::optional<std::string>{};
  }

  auto got = extract_uncached(path);
  if (!got) {
    log_warn("icon extraction failed for " + escape_for_log(path) + ": " + got.error() + " (will retry)");
    return std::unexpected(got.error());
  }
  if (!got->url) {
    log_warn("no icon for " + escape_for_log(path) + " this time (will retry)");
    return std::optional<std::string>{};
  }
  store(path, got->url);
  return got->url;
}

}  // namespace ovra::icon
