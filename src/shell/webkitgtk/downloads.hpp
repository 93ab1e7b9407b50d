#pragma once
// Downloads of the web context: a page's own data (blob: or data: from a page of the
// private origin) goes into the user's download folder; anything else is cancelled.
#include <filesystem>

#include <webkit2/webkit2.h>

namespace ovra::shell::webkitgtk {

// Handles every download of the context. The engine writes each one first into
// `staging`, a private folder of the program's; the finished file is then saved into the
// download folder (see save_download) and the user learns its path, or the failure, by a
// desktop notification.
void handle_downloads(WebKitWebContext* context, std::filesystem::path staging);

// The user's download folder: the XDG download folder, else ~/Downloads.
std::filesystem::path download_folder();

}  // namespace ovra::shell::webkitgtk
