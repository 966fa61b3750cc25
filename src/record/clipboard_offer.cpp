#include "record/clipboard_offer.h"

#include <system_error>

#include "base/diag.h"
#include "shell/clipboard.h"

namespace brenvik {

namespace fs = std::filesystem;

Result<void> copy_file_to_clipboard(const shell::AppHandle& app, const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return err(lossy_path(path) + " is not a file");
  fs::path canonical = fs::canonical(path, ec);
  if (ec) canonical = path;
  // The shell offers text/uri-list, x-special/gnome-copied-files and UTF8_STRING, and
  // waits at most 5 s for the UI thread.
  return shell::clipboard_set_files(app, {canonical});
}

}  // namespace brenvik
