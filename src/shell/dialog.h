#pragma once
// Native file dialogs (GtkFileChooserNative). The callback forms must be called
// on the UI thread and answer later on it; the blocking forms are for worker
// threads and refuse the UI thread.
//
// Test builds: when BRENVIK_TEST_DIALOG names a file, no dialog is shown; each
// dialog writes "[shell] dialog {json of its options}" to standard error and
// answers the file's first line (empty or "cancel": cancelled; several paths
// separated by tabs for a multiple open).
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "shell/app.h"

namespace brenvik::shell {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot: "png"
};

struct SaveDialogOptions {
  std::string title;
  std::optional<std::filesystem::path> default_path;  // a folder, or a folder plus file name
  std::vector<FileFilter> filters;
  std::optional<std::string> parent;  // label of the window to attach to
};

struct OpenDialogOptions {
  std::string title;
  std::optional<std::filesystem::path> default_path;
  bool directory = false;
  bool multiple = false;
  std::vector<FileFilter> filters;
  std::optional<std::string> parent;
};

// nullopt: the user cancelled.
using SaveAnswer = Result<std::optional<std::filesystem::path>>;
using OpenAnswer = Result<std::optional<std::vector<std::filesystem::path>>>;

void show_save_dialog(const AppHandle& app, SaveDialogOptions options,
                      std::function<void(SaveAnswer)> done);
void show_open_dialog(const AppHandle& app, OpenDialogOptions options,
                      std::function<void(OpenAnswer)> done);

SaveAnswer save_dialog_blocking(const AppHandle& app, SaveDialogOptions options);
OpenAnswer open_dialog_blocking(const AppHandle& app, OpenDialogOptions options);

// A folder picker: open_dialog with directory set, one answer.
Result<std::optional<std::filesystem::path>> pick_folder_blocking(const AppHandle& app,
                                                                  OpenDialogOptions options);

}  // namespace brenvik::shell
