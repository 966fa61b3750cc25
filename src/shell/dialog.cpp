// Native file dialogs over GtkFileChooserNative.
#include "shell/dialog.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <future>
#include <sstream>

#include "shell/core.h"

namespace brenvik::shell {
namespace {

// Shows native open, save and folder dialogs and hands back the chosen paths, either through a
// callback or by blocking a thread other than the UI one. The show functions turn their options
// into one call of run_chooser, which sets up a chooser, shows it and returns at once. The answer
// comes later through on_response, which owns the heap-made Pending from then on and passes its
// callback an optional list, empty when the user cancelled. The blocking functions post the same
// show functions to the UI thread and wait on a future that the callback fills.
struct Pending {
  GtkFileChooserNative* chooser = nullptr;
  bool multiple = false;
  std::function<void(OpenAnswer)> done;
};

#if BRENVIK_TEST_HOOKS
// Test builds: BRENVIK_TEST_DIALOG names a file whose first line answers every
// dialog (empty or "cancel": cancelled; tabs separate several paths).
std::optional<std::optional<std::vector<std::filesystem::path>>> test_answer(const char* kind,
                                                                            const Json& options) {
  // The two optionals mean different things: an empty outer one says the variable is not set and
  // the real dialog must run, while a set outer one holding an empty inner one is a cancelled
  // dialog. A file that can't be read leaves the line empty and so counts as cancelled too.
  const char* file = g_getenv("BRENVIK_TEST_DIALOG");
  if (!file) return std::nullopt;
  std::fprintf(stderr, "[shell] dialog %s %s\n", kind, options.dump().c_str());
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  if (line.empty() || line == "cancel") return std::optional<std::vector<std::filesystem::path>>();
  std::vector<std::filesystem::path> paths;
  std::stringstream ss(line);
  // A line of "/a/x.png", a tab and "/a/y.png" gives two paths; a save dialog then uses just the
  // first.
  for (std::string part; std::getline(ss, part, '\t');) paths.emplace_back(part);
  return std::optional(paths);
}

Json options_json(const std::string& title, const std::optional<std::filesystem::path>& def,
                  const std::vector<FileFilter>& filters) {
  Json f = Json::array();
  for (const auto& x : filters) f.push_back({{"name", x.name}, {"extensions", x.extensions}});
  return {{"title", title}, {"defaultPath", def ? Json(def->string()) : Json(nullptr)}, {"filters", f}};
}
#endif

GtkWindow* parent_of(const AppHandle& app, const std::optional<std::string>& label) {
  // Null, for no label or one that find does not know, gives a chooser without an owner.
  if (!label) return nullptr;
  auto* w = app.core()->find(*label);
  return w ? w->window : nullptr;
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const auto& f : filters) {
    GtkFileFilter* ff = gtk_file_filter_new();
    gtk_file_filter_set_name(ff, f.name.c_str());
    // Extensions are expected without their dot: "png" becomes the pattern "*.png".
    for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(ff, ("*." + ext).c_str());
    // The chooser takes over the new filter's floating reference, so nothing is released here.
    gtk_file_chooser_add_filter(chooser, ff);
  }
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // Takes back the Pending that run_chooser allocated, so it is freed on both branches once the
  // callback has returned.
  std::unique_ptr<Pending> p(static_cast<Pending*>(data));
  g_autoptr(GtkNativeDialog) owned = dialog;  // the reference the chooser was made with
  if (response != GTK_RESPONSE_ACCEPT) {
    // Cancelling is a successful answer without paths, not an Error; callers tell the two apart.
    p->done(std::optional<std::vector<std::filesystem::path>>());
  } else {
    std::vector<std::filesystem::path> out;
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* it = files; it; it = it->next) out.emplace_back(static_cast<char*>(it->data));
    // The paths above hold copies of the names, so the strings can go together with their list.
    g_slist_free_full(files, g_free);
    p->done(std::optional(std::move(out)));
  }
}

// Where no portal answers, the chooser shows a GtkFileChooserDialog of its own at the
// file chooser's remembered size, or else at one worked out from its font: on a small
// screen taller than the window it belongs to, and than the screen. It is made to fit
// within its parent less a margin (though no smaller than a usable 800 x 560), and
// within the work area less that margin. A portal's dialog is the desktop's to size.
constexpr int kMargin = 48, kLeastWidth = 800, kLeastHeight = 560;

std::vector<GtkWindow*> chooser_dialogs() {
  std::vector<GtkWindow*> out;
  GList* all = gtk_window_list_toplevels();
  for (GList* it = all; it; it = it->next)
    if (GTK_IS_FILE_CHOOSER_DIALOG(it->data)) out.push_back(GTK_WINDOW(it->data));
  // Frees the list alone: the windows are borrowed from GTK, and the returned pointers hold no
  // reference.
  g_list_free(all);
  return out;
}

// On the dialog's map, once: the dialog sets its own size while it is shown.
void fit_dialog(GtkWidget* widget, gpointer parent_window) {
  // Matches on both the function and its data, so parent_window must be the very pointer the
  // handler was connected with.
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(fit_dialog), parent_window);
  auto* dialog = GTK_WINDOW(widget);
  auto* parent = static_cast<GtkWindow*>(parent_window);
  GdkDisplay* display = gtk_widget_get_display(widget);
  // Without a parent the dialog's own window picks the monitor; the primary monitor and then the
  // first one stand in when that finds none.
  GdkWindow* where = gtk_widget_get_window(parent ? GTK_WIDGET(parent) : widget);
  GdkMonitor* monitor = where ? gdk_display_get_monitor_at_window(display, where) : nullptr;
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  // the margin leaves room for the frame too
  int max_w = area.width - kMargin, max_h = area.height - kMargin;
  if (parent) {
    int pw = 0, ph = 0;
    gtk_window_get_size(parent, &pw, &ph);
    // The work area has the last word over the least size. With a 900 x 600 parent on a 1366 x 768
    // work area the limits are 852 (900 - 48) and 560 (552 raised to the least height); on a work
    // area 600 high the height limit drops to 552.
    max_w = std::min(max_w, std::max(pw - kMargin, kLeastWidth));
    max_h = std::min(max_h, std::max(ph - kMargin, kLeastHeight));
  }
  int w = 0, h = 0;
  gtk_window_get_size(dialog, &w, &h);
  // A dialog that already fits keeps both its size and its place.
  if (w <= max_w && h <= max_h) return;
  w = std::min(w, max_w);
  h = std::min(h, max_h);
  gtk_window_resize(dialog, w, h);
  // It was placed for its first size: centred again on its parent (or the work area).
  int x = area.x + (area.width - w) / 2, y = area.y + (area.height - h) / 2;
  if (parent) {
    int px = 0, py = 0, pw = 0, ph = 0;
    gtk_window_get_position(parent, &px, &py);
    gtk_window_get_size(parent, &pw, &ph);
    // Centred on the parent, then pushed back into the work area: a parent at x 1000, 900 wide,
    // puts an 852-wide dialog at 1024, which a work area from 0 to 1366 pulls back to 514.
    x = std::clamp(px + (pw - w) / 2, area.x, std::max(area.x, area.x + area.width - w));
    y = std::clamp(py + (ph - h) / 2, area.y, std::max(area.y, area.y + area.height - h));
  }
  gtk_window_move(dialog, x, y);
}

void run_chooser(const AppHandle& app, GtkFileChooserAction action, const std::string& title,
                 const std::optional<std::filesystem::path>& def, const std::vector<FileFilter>& filters,
                 bool multiple, const std::optional<std::string>& parent, std::function<void(OpenAnswer)> done) {
  const char* accept = action == GTK_FILE_CHOOSER_ACTION_SAVE ? "_Save" : "_Open";
  GtkWindow* owner = parent_of(app, parent);
  // Taken before the chooser is made, so that the dialog created with it can be told from those
  // already open.
  std::vector<GtkWindow*> before = chooser_dialogs();
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(), owner, action, accept, "_Cancel");
  // The dialog it shows where no portal answers: made with it, and not reachable through it.
  GtkWindow* own = nullptr;
  for (GtkWindow* w : chooser_dialogs())
    if (std::find(before.begin(), before.end(), w) == before.end()) own = w;
  GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_select_multiple(fc, multiple);
  if (action == GTK_FILE_CHOOSER_ACTION_SAVE) gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
  if (def) {
    std::error_code ec;
    // The error_code form does not throw: a path that is missing or can't be examined counts as no
    // directory and is split below.
    if (std::filesystem::is_directory(*def, ec)) {
      gtk_file_chooser_set_current_folder(fc, def->c_str());
    } else if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
      // For "/docs/report.txt" the folder is "/docs" and the suggested name "report.txt"; a bare
      // "report.txt" sets just the name.
      if (def->has_parent_path()) gtk_file_chooser_set_current_folder(fc, def->parent_path().c_str());
      gtk_file_chooser_set_current_name(fc, def->filename().c_str());
    } else if (def->has_parent_path()) {
      gtk_file_chooser_set_current_folder(fc, def->parent_path().c_str());
    }
  }
  add_filters(fc, filters);
  // Handed to on_response as its data, which frees it; the callback moves in, so `done` must not
  // be used after this.
  auto* p = new Pending{chooser, multiple, std::move(done)};
  g_signal_connect(chooser, "response", G_CALLBACK(on_response), p);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), parent.has_value());
  // Connected before the show below, since the map it waits for happens during it. The owner may
  // be null, which fit_dialog accepts.
  if (own) g_signal_connect(own, "map", G_CALLBACK(fit_dialog), owner);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace

void show_save_dialog(const AppHandle& app, SaveDialogOptions o, std::function<void(SaveAnswer)> done) {
  // Narrows the chooser's list to one path: an error passes through, and a cancelled or empty list
  // becomes an empty optional.
  auto single = [done](OpenAnswer a) {
    if (!a) return done(Error{a.error()});
    if (!*a || a->value().empty()) return done(std::optional<std::filesystem::path>());
    done(std::optional(a->value().front()));
  };
#if BRENVIK_TEST_HOOKS
  if (auto t = test_answer("save", options_json(o.title, o.default_path, o.filters))) {
    // Answers before show_save_dialog returns, unlike a real dialog, whose answer comes from a
    // later signal.
    single(*t);
    return;
  }
#endif
  run_chooser(app, GTK_FILE_CHOOSER_ACTION_SAVE, o.title, o.default_path, o.filters, false, o.parent, single);
}

void show_open_dialog(const AppHandle& app, OpenDialogOptions o, std::function<void(OpenAnswer)> done) {
#if BRENVIK_TEST_HOOKS
  Json j = options_json(o.title, o.default_path, o.filters);
  j["directory"] = o.directory;
  j["multiple"] = o.multiple;
  if (auto t = test_answer("open", j)) {
    done(*t);
    return;
  }
#endif
  run_chooser(app, o.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, o.title,
              o.default_path, o.filters, o.multiple, o.parent, std::move(done));
}

namespace {
template <class A, class O, class F>
A blocking(const AppHandle& app, O options, F show) {
  // The answer is delivered on the UI thread, so waiting there would block the very loop that has
  // to produce it.
  if (app.on_ui_thread()) return Error{"a blocking dialog cannot run on the UI thread"};
  // Shared because a promise can't be copied, while the callback is kept in a std::function, which
  // needs copyable captures.
  auto promise = std::make_shared<std::promise<A>>();
  auto future = promise->get_future();
  // The task holds its own copies of the app handle and options; `mutable` lets it move the
  // options on to the show function.
  auto posted = app.post([app, options, promise, show]() mutable {
    show(app, std::move(options), [promise](A a) { promise->set_value(std::move(a)); });
  });
  if (!posted) return Error{posted.error()};
  try {
    return future.get();
  } catch (const std::future_error&) {
    return Error{"the dialog was dropped"};
  }
}
}  // namespace

SaveAnswer save_dialog_blocking(const AppHandle& app, SaveDialogOptions options) {
  return blocking<SaveAnswer>(app, std::move(options), show_save_dialog);
}

OpenAnswer open_dialog_blocking(const AppHandle& app, OpenDialogOptions options) {
  return blocking<OpenAnswer>(app, std::move(options), show_open_dialog);
}

Result<std::optional<std::filesystem::path>> pick_folder_blocking(const AppHandle& app,
                                                                  OpenDialogOptions options) {
  // Overrides whatever the caller set, so the chooser selects one folder and the first path is the
  // whole answer.
  options.directory = true;
  options.multiple = false;
  auto a = open_dialog_blocking(app, std::move(options));
  if (!a) return Error{a.error()};
  if (!*a || a->value().empty()) return std::optional<std::filesystem::path>();
  return std::optional(a->value().front());
}

}  // namespace brenvik::shell
