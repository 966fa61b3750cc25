#pragma once
// Saving PNGs: fresh names in the save folder, explicit paths, and the save-as dialog.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "shell/app.h"

namespace brenvik {

// Without `path`: a fresh name in the save folder (write_fresh_png). With one: the
// explicit-path rules of write_png_to_path. Answers the path written.
Result<std::filesystem::path> save_png_file(const shell::AppHandle& app,
                                            std::span<const std::uint8_t> png,
                                            std::optional<std::string> path);

// The body of a save-as thread: the dialog, the save, then "capture-done" with the
// path or "capture-error" with the failure; a cancel sends nothing.
void save_png_with_dialog(shell::AppHandle app, std::vector<std::uint8_t> png);

}  // namespace brenvik
