// Desktop notifications through libnotify (the freedesktop notification server).
#include <libnotify/notify.h>

#include "shell/shell.hpp"

namespace ovra::shell {

std::expected<void, std::string> show_notification(const std::string& title, const std::string& body) {
  if (!notify_is_initted() && !notify_init("Ovra"))
    return std::unexpected(std::string("notifications unavailable"));
  NotifyNotification* n =
      notify_notification_new(title.c_str(), body.empty() ? nullptr : body.c_str(), nullptr);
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

}  // namespace ovra::shell
