// Icons of executables on a freedesktop desktop: GIO's desktop entries and the icon
// theme (GTK's icon theme object, the one reader of the theme's folders).
#include "platform/app_icons.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <mutex>

namespace ovra::platform {
namespace {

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
GIcon* desktop_entry_icon(const std::filesystem::path& file) {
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

}  // namespace

std::expected<std::optional<std::string>, std::string> executable_icon_png(const std::filesystem::path& file,
                                                                           int size) {
  GIcon* icon = desktop_entry_icon(file);
  if (icon == nullptr) icon = g_themed_icon_new("application-x-executable");

  GdkPixbuf* pixbuf = nullptr;
  GError* error = nullptr;
  bool looked_up = false;
  {
    std::lock_guard lock(theme_mutex);
    GtkIconInfo* info =
        gtk_icon_theme_lookup_by_gicon(theme_locked(), icon, size, GTK_ICON_LOOKUP_FORCE_SIZE);
    if (info != nullptr) {
      looked_up = true;
      pixbuf = gtk_icon_info_load_icon(info, &error);
      g_object_unref(info);
    }
  }
  g_object_unref(icon);
  if (!looked_up) return std::optional<std::string>{};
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
    std::string text =
        "PNG encode failed: " + std::string(error != nullptr ? error->message : "unknown error");
    if (error != nullptr) g_error_free(error);
    return std::unexpected(text);
  }
  std::string bytes(png, png_size);
  g_free(png);
  return std::optional<std::string>(std::move(bytes));
}

}  // namespace ovra::platform
