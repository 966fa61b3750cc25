#pragma once
// A finished recording offered on the clipboard as a file, as file managers paste it.
#include <filesystem>

#include "base/result.h"
#include "shell/app.h"

namespace brenvik {

// Fails with "{} is not a file" before anything reaches the UI thread, with the
// URI's or the clipboard's message, or "the clipboard did not respond" after 5 s.
// Any thread.
Result<void> copy_file_to_clipboard(const shell::AppHandle& app, const std::filesystem::path& path);

}  // namespace brenvik
