/*
 * Turns PNG bytes into a file, with an optional copy on the clipboard, by two routes. save_png
 * does the whole job within the request and answers with the path or an error. save_png_as resets
 * the capture session, hands the bytes to a detached thread and answers at once, so the outcome
 * travels by event instead. Both routes decode before they write, so bytes that are no picture
 * never reach the disk. The other commands report the default save folder and open the current
 * one.
 */
#include "capture/output/save.h"

#include <thread>

#include "capture/output/after_capture.h"
#include "capture/output/clipboard_image.h"
#include "capture/output/naming.h"
#include "capture/output/png_file.h"
#include "base/diag.h"
#include "base/ignore_failure.h"
#include "base/inflight.h"
#include "capture/png/png_codec.h"
#include "capture/capture.h"
#include "shell/dialog.h"
#include "shell/opener.h"
#include "base/threads.h"

namespace brenvik {

namespace fs = std::filesystem;

Result<fs::path> save_png_file(const shell::AppHandle& app, std::span<const std::uint8_t> png,
                               std::optional<std::string> path) {
  // An explicit path leaves the settings unread, so neither the save folder nor the file prefix
  // applies to it.
  if (path) return write_png_to_path(std::move(*path), png);
  Settings settings = output_settings(app);
  fs::path folder = resolve_save_dir(settings, output_user_env(app));
  return write_fresh_png(folder, settings.filePrefix, format_file_timestamp(), png);
}

void save_png(const shell::AppHandle& app, shell::Bytes png, std::optional<std::string> x_path,
              shell::Responder r) {
  const bool copy_on_save = output_settings(app).copyOnSave;
  // The page's bytes must be a picture before any file gets a screenshot's name; the
  // decoded image then serves the copy (and is no frame for the pool to keep).
  OneOffPixels one_off;
  auto image = decode_png(png);
  if (!image) return r.error(image.error());
  auto saved = save_png_file(app, png, explicit_path_from_header(x_path));
  if (!saved) return r.error(saved.error());
  std::string text = lossy_path(*saved);
  debug("saved " + text + " (" + std::to_string(png.size()) + " bytes)");
  if (copy_on_save) {
    // The PNG is already on disk here, so a failed copy answers with an error although the file
    // stays.
    if (auto copied = copy_image_to_clipboard(app, std::move(*image)); !copied) return r.error(copied.error());
  }
  r.json(text);
}

void save_png_with_dialog(shell::AppHandle app, std::vector<std::uint8_t> png) {
  // Read once before the dialog blocks: changes made while it is open do not affect this save.
  Settings settings = output_settings(app);
  fs::path folder = resolve_save_dir(settings, output_user_env(app));
  std::error_code ec;
  fs::create_directories(folder, ec);  // the dialog opens anyway
  shell::SaveDialogOptions options;
  options.title = "Save screenshot";
  options.default_path = folder / candidate_name(settings.filePrefix, format_file_timestamp(), "png", 1);
  options.filters = {shell::FileFilter{"PNG image", {"png"}}};
  auto answer = shell::save_dialog_blocking(app, std::move(options));
  if (!answer) return report_capture_error(app, answer.error());
  // An empty path counts as a cancel, just like no answer.
  if (!*answer || (*answer)->empty()) {
    debug("save as: cancelled");
    return;
  }
  // From the answer on, quitting waits for the file (and the copy).
  inflight::Operation op = inflight::begin("capture", kNotSavedAtQuit);
  OneOffPixels one_off;
  auto image = decode_png(png);
  if (!image) return report_capture_error(app, image.error());
  auto saved = write_png_to_path((*answer)->string(), png);
  // Starts as the result of the write and is replaced by that of the copy only after a successful
  // write. The single check below thus reports whichever step failed, and *saved is read only when
  // a path exists.
  Result<void> outcome = saved ? ok() : Result<void>(Error{saved.error()});
  if (saved && settings.copyOnSave) outcome = copy_image_to_clipboard(app, std::move(*image));
  if (!outcome) return report_capture_error(app, outcome.error());
  std::string text = lossy_path(*saved);
  debug("saved " + text);
  ignore_failure("capture-done", app.emit("capture-done", text));
}

void save_png_as(const shell::AppHandle& app, shell::Bytes png, shell::Responder r) {
  (void)reset_capture_session(app);
  // The thread outlives this call, so it owns its own app handle and the bytes.
  spawn_detached([app, png = std::move(png)]() mutable { save_png_with_dialog(app, std::move(png)); });
  // Null says only that the thread was started, not that anything was saved.
  r.json(nullptr);
}

void default_save_dir(const shell::AppHandle& app, shell::Responder r) {
  // Only the user environment is passed, not the settings that the save routes use.
  r.json(lossy_path(resolve_default_save_dir(output_user_env(app))));
}

void open_save_dir(const shell::AppHandle& app, shell::Responder r) {
  fs::path folder = resolve_save_dir(app);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return r.error(ec.message());
  // The opener takes absolute paths only; a relative saveDir is taken from here.
  fs::path absolute = fs::absolute(folder, ec);
  if (ec) return r.error(ec.message());
  // With ec passed, a failed lookup gives false instead of throwing and ends in the same error.
  if (!fs::is_directory(absolute, ec)) return r.error(lossy_path(absolute) + " is not a folder");
  r.result(shell::open_folder(absolute));
}

}  // namespace brenvik
