#include "shell/webkitgtk/downloads.hpp"

#include <memory>
#include <string>

#include "logging.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/system_error.hpp"
#include "platform/text.hpp"
#include "shell/downloads.hpp"
#include "shell/shell.hpp"

namespace ovra::shell::webkitgtk {

namespace {

constexpr std::string_view kTarget = "downloads";

// What one download is: where the engine writes it, the name the page suggested, and
// whether it failed (the engine reports "failed" and then "finished").
struct Job {
  std::filesystem::path staging;
  std::filesystem::path staged;
  std::string suggested;
  bool failed = false;
};

Job* job_of(WebKitDownload* download) {
  return static_cast<Job*>(g_object_get_data(G_OBJECT(download), "ovra-job"));
}

void tell_user(const std::string& title, const std::string& body) {
  if (auto shown = show_notification(title, body); !shown)
    OVRA_WARN(kTarget, "the download's notification was not shown: " + shown.error());
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  Job* job = job_of(download);
  if (!job) return FALSE;
  job->suggested = suggested ? suggested : "";
  if (auto made = platform::create_private_folder(job->staging); !made) {
    job->failed = true;
    const std::string why =
        "cannot create " + job->staging.string() + ": " + platform::system_error_text(made.error());
    OVRA_ERROR(kTarget, why);
    tell_user("Download failed", safe_download_name(job->suggested) + ": " + why);
    webkit_download_cancel(download);
    return TRUE;
  }
  gchar* id = g_uuid_string_random();
  job->staged = job->staging / (std::string(id) + ".part");
  g_free(id);
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, job->staged.c_str());
  return TRUE;
}

void on_failed(WebKitDownload* download, GError* error, gpointer) {
  Job* job = job_of(download);
  if (!job || job->failed) return;
  job->failed = true;
  const std::string why = error && error->message ? error->message : "the download failed";
  OVRA_ERROR(kTarget, "download failed: " + escape_for_log(why));
  tell_user("Download failed", safe_download_name(job->suggested) + ": " + why);
}

void on_finished(WebKitDownload* download, gpointer) {
  Job* job = job_of(download);
  if (!job) return;
  if (!job->failed) {
    auto bytes = platform::read_regular_file(job->staged);
    auto saved = bytes ? save_download(download_folder(), job->suggested, *bytes)
                       : std::unexpected("cannot read " + job->staged.string() + ": " +
                                         platform::system_error_text(bytes.error()));
    if (saved) {
      OVRA_INFO(kTarget, "download saved as " + escape_for_log(saved->string()));
      tell_user("Download saved", saved->string());
    } else {
      OVRA_ERROR(kTarget, "download not saved: " + escape_for_log(saved.error()));
      tell_user("Download failed", safe_download_name(job->suggested) + ": " + saved.error());
    }
  }
  if (!job->staged.empty()) (void)platform::remove_file(job->staged);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  const char* page = view ? webkit_web_view_get_uri(view) : nullptr;
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (!download_allowed(page ? page : "", uri ? uri : "")) {
    const std::string shown = uri ? escape_for_log(std::string_view(uri).substr(0, 200)) : "";
    OVRA_WARN(kTarget, "download refused: " + shown);
    webkit_download_cancel(download);
    return;
  }
  auto job = std::make_unique<Job>();
  job->staging = *static_cast<const std::filesystem::path*>(data);
  g_object_set_data_full(G_OBJECT(download), "ovra-job", job.release(),
                         [](gpointer p) { delete static_cast<Job*>(p); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), nullptr);
}

}  // namespace

void handle_downloads(WebKitWebContext* context, std::filesystem::path staging) {
  auto* kept = new std::filesystem::path(std::move(staging));  // lives as long as the context
  g_signal_connect_data(
      context, "download-started", G_CALLBACK(on_download_started), kept,
      [](gpointer p, GClosure*) { delete static_cast<std::filesystem::path*>(p); }, GConnectFlags(0));
}

std::filesystem::path download_folder() {
  // The XDG folder (user-dirs.dirs) as GLib reads it, once per run.
  const gchar* xdg = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (xdg && *xdg) return xdg;
  return std::filesystem::path(g_get_home_dir()) / "Downloads";
}

}  // namespace ovra::shell::webkitgtk
