// The clipboard offers: an image, and a list of files.
#include "shell/clipboard.h"

#include <gtk/gtk.h>

#include <chrono>
#include <future>
#include <string>

#include "shell/core.h"

namespace brenvik::shell {
namespace {

// Both setters check their input on the calling thread, then hand a task to on_ui_bounded, which
// makes the GTK calls on the UI thread. An image is given to GTK whole, while a file list stays in
// a FileOffer that get_files reads at each paste and clear_files frees when the offer ends.
constexpr auto kClipboardWait = std::chrono::seconds(5);

// Runs `task` on the UI thread; off it waits a bounded time for the answer.
Result<void> on_ui_bounded(const AppHandle& app, std::function<Result<void>()> task) {
  // Waiting here on the UI thread would block the very loop that has to run the task.
  if (app.on_ui_thread()) return task();
  // Shared with the task, so one that runs after the wait has timed out still has a promise to
  // fill. A timeout therefore does not mean the clipboard is unchanged.
  auto promise = std::make_shared<std::promise<Result<void>>>();
  auto future = promise->get_future();
  auto posted = app.post([task = std::move(task), promise] { promise->set_value(task()); });
  if (!posted) return posted;
  if (future.wait_for(kClipboardWait) != std::future_status::ready) return err("the clipboard did not respond");
  try {
    return future.get();
  } catch (const std::future_error&) {
    // A task dropped without running breaks its promise: the future turns ready and get() throws.
    return err("the clipboard did not respond");
  }
}

struct FileOffer {
  std::vector<std::string> uris;
};

void get_files(GtkClipboard*, GtkSelectionData* sel, guint info, gpointer data) {
  auto* offer = static_cast<FileOffer*>(data);
  std::string joined;
  for (std::size_t i = 0; i < offer->uris.size(); ++i) joined += (i ? "\n" : "") + offer->uris[i];
  if (info == 0) {
    std::vector<gchar*> list;
    for (auto& u : offer->uris) list.push_back(u.data());
    // GTK finds the end of the list by this null; the other pointers borrow the offer's strings.
    list.push_back(nullptr);
    gtk_selection_data_set_uris(sel, list.data());
  } else if (info == 1) {
    std::string text = "copy\n" + joined;
    gtk_selection_data_set(sel, gtk_selection_data_get_target(sel), 8,
                           reinterpret_cast<const guchar*>(text.data()), static_cast<gint>(text.size()));
  } else {
    gtk_selection_data_set_text(sel, joined.c_str(), static_cast<gint>(joined.size()));
  }
}

void clear_files(GtkClipboard*, gpointer data) { delete static_cast<FileOffer*>(data); }

}  // namespace

Result<void> clipboard_set_image(const AppHandle& app, std::shared_ptr<const std::uint8_t> rgba, int width,
                                 int height) {
  if (!rgba || width <= 0 || height <= 0) return err("no image to copy");
  return on_ui_bounded(app, [rgba = std::move(rgba), width, height]() -> Result<void> {
    // The pixbuf holds its own reference: dropped when the clipboard drops the image.
    auto* hold = new std::shared_ptr<const std::uint8_t>(rgba);
    // Rows are packed with no padding: a width of 1920 means a stride of 7680 bytes.
    g_autoptr(GdkPixbuf) pb = gdk_pixbuf_new_from_data(
        // Read only: GTK encodes from these rows at each paste and never writes them.
        const_cast<guchar*>(hold->get()), GDK_COLORSPACE_RGB, TRUE, 8, width, height, width * 4,
        [](guchar*, gpointer v) { delete static_cast<std::shared_ptr<const std::uint8_t>*>(v); }, hold);
    if (!pb) {
      delete hold;
      return err("cannot make an image for the clipboard");
    }
    gtk_clipboard_set_image(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), pb);
    return ok();
  });
}

Result<void> clipboard_set_files(const AppHandle& app, const std::vector<std::filesystem::path>& files) {
  if (files.empty()) return err("no files to copy");
  auto offer = std::make_unique<FileOffer>();
  for (const auto& f : files) {
    g_autoptr(GError) error = nullptr;
    g_autofree gchar* uri = g_filename_to_uri(f.c_str(), nullptr, &error);
    // A relative path fails here, before the clipboard is touched, so its current content stays.
    if (!uri) return err(error ? error->message : "invalid path");
    offer->uris.emplace_back(uri);
  }
  // std::function needs a copyable closure, which a captured unique_ptr would prevent.
  auto* raw = offer.release();
  return on_ui_bounded(app, [raw]() -> Result<void> {
    static const GtkTargetEntry targets[] = {
        {const_cast<gchar*>("text/uri-list"), 0, 0},
        {const_cast<gchar*>("x-special/gnome-copied-files"), 0, 1},
        {const_cast<gchar*>("UTF8_STRING"), 0, 2},
    };
    GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (!gtk_clipboard_set_with_data(cb, targets, 3, get_files, clear_files, raw)) {
      // When GTK refuses the offer it does not call clear_files, so the offer is freed here.
      delete raw;
      return err("cannot own the clipboard");
    }
    return ok();
  });
}

}  // namespace brenvik::shell
