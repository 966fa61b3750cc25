#pragma once
// Opening URLs, folders and files with the desktop's default handlers. These
// calls do no scope check: the page-side opener checks its scope first; the
// backend opens only what it chose itself.
#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace brenvik::shell {

// Hands the URL to the desktop's handler for its scheme. The URL is passed as
// one argument, never through a shell.
Result<void> open_url(std::string_view url);

// Opens a folder in the file manager. The path must be absolute.
Result<void> open_folder(const std::filesystem::path& folder);

// Shows `item` selected in the file manager (org.freedesktop.FileManager1
// ShowItems on the session bus); when no file manager answers, opens the
// folder that holds it. The path must be absolute.
Result<void> reveal_item(const std::filesystem::path& item);

}  // namespace brenvik::shell
