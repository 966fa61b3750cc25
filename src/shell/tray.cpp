// Tray icons over libayatana-appindicator3 (or the older libappindicator3), loaded with
// dlopen so that the program links against neither: the handful of calls we make are
// declared here. Menus are GTK menus, which the library exports to the desktop.
#include "shell/tray.h"
// Before the X11 headers, whose None it would meet.
#include "shell/core.h"

#include <dlfcn.h>
#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
// For the class layout only: the library itself is loaded at run time.
#include <libayatana-appindicator/app-indicator.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <utility>
#include <variant>

#include "shell/internal.h"

namespace brenvik::shell {
namespace {

// The library's enums, by value.
constexpr int kCategoryApplicationStatus = 0;
constexpr int kStatusActive = 1;

// Entry points resolved by load_indicator(). The signatures are written by hand and dlsym checks
// none of them, so each must match the library's C declaration exactly.
struct IndicatorLib {
  void* (*create)(const char* id, const char* icon_name, int category) = nullptr;
  void (*set_status)(void* self, int status) = nullptr;
  void (*set_menu)(void* self, GtkMenu* menu) = nullptr;
  void (*set_icon_full)(void* self, const char* icon_name, const char* desc) = nullptr;
  void (*set_icon_theme_path)(void* self, const char* path) = nullptr;
  void (*set_label)(void* self, const char* label, const char* guide) = nullptr;
  void (*set_title)(void* self, const char* title) = nullptr;
  GType (*get_type)() = nullptr;
};

Result<const IndicatorLib*> load_indicator() {
  // Holds the first result, failure included: after a failed load every later call returns the
  // same error without trying again.
  static std::optional<Result<const IndicatorLib*>> loaded;  // UI thread only
  if (loaded) return *loaded;
  // Tried in this order, and the first one that loads is used.
  std::vector<std::string> names = {"libayatana-appindicator3.so.1", "libappindicator3.so.1"};
#if BRENVIK_TEST_HOOKS
  // Lets a test make the library unresolvable.
  if (const char* name = std::getenv("BRENVIK_TEST_TRAY_LIBRARY")) names = {name};
#endif
  void* so = nullptr;
  std::string why;
  for (const auto& n : names) {
    // RTLD_NOW turns an unresolved dependency into a load failure here instead of a crash at a
    // later call; RTLD_LOCAL keeps the library's symbols out of the lookups of others.
    so = dlopen(n.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (so) break;
    const char* e = dlerror();
    // Only the first candidate's message is kept, so when both fail the user reads about the
    // preferred library.
    if (why.empty()) why = e ? e : ("cannot load " + n);
  }
  if (!so) {
    loaded = Error{"cannot load the tray library: " + why};
    return *loaded;
  }
  // Static because callers keep the returned pointer. The library is not closed after a successful
  // load, so the functions stay valid for the rest of the process.
  static IndicatorLib lib;
  // Casts to the field's own pointer type, so a name must be paired with the right field. The
  // chain below stops at the first symbol that is missing.
  auto sym = [&](const char* name, auto& fn) {
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(so, name));
    return fn != nullptr;
  };
  bool all = sym("app_indicator_new", lib.create) && sym("app_indicator_set_status", lib.set_status) &&
             sym("app_indicator_set_menu", lib.set_menu) &&
             sym("app_indicator_set_icon_full", lib.set_icon_full) &&
             sym("app_indicator_set_icon_theme_path", lib.set_icon_theme_path) &&
             sym("app_indicator_set_label", lib.set_label) && sym("app_indicator_set_title", lib.set_title) &&
             sym("app_indicator_get_type", lib.get_type);
  if (!all) {
    loaded = Error{"the tray library lacks a function we need"};
    return *loaded;
  }
  loaded = Result<const IndicatorLib*>(&lib);
  return *loaded;
}

// Declared ahead because the class hooks in indicator_type() call them, while their bodies need
// IconRec and the registry.
struct IconRec;
IconRec* icon_of_indicator(void* indicator);
GtkStatusIcon* legacy_icon(IconRec& icon, void* indicator);
void drop_legacy_icon(IconRec& icon);
void settle(IconRec& icon);

// Without a StatusNotifierWatcher the library falls back to a GtkStatusIcon of its
// own, and that fallback reads past the end of the icon theme's search path at every
// start once an icon-theme path is set. Our subclass makes the fallback itself: on X11
// a status icon of ours for a legacy system tray (none on Wayland, where GtkStatusIcon
// cannot show), and it tells once when the desktop has no tray at all.
GType indicator_type(const IndicatorLib& lib) {
  // GType names are unique within a process, so the class is registered once and its id reused for
  // later icons.
  static GType type = 0;  // UI thread only
  if (!type) {
    type = g_type_register_static_simple(
        lib.get_type(), "BrenvikIndicator", sizeof(AppIndicatorClass),
        [](gpointer klass, gpointer) {
          auto* c = static_cast<AppIndicatorClass*>(klass);
          c->fallback = [](AppIndicator* self) -> GtkStatusIcon* {
            IconRec* icon = icon_of_indicator(self);
            // An indicator that belongs to no record gets no fallback icon.
            if (!icon) return nullptr;
            GtkStatusIcon* legacy = legacy_icon(*icon, self);
            // Falling back counts as settled: the item will not come up with a watcher for now,
            // and whoever waits for the tray must not wait longer.
            settle(*icon);
            return legacy;
          };
          c->unfallback = [](AppIndicator* self, GtkStatusIcon*) {
            if (IconRec* icon = icon_of_indicator(self)) drop_legacy_icon(*icon);
          };
        },
        sizeof(AppIndicator), nullptr, GTypeFlags(0));
  }
  return type;
}

// Built with g_object_new because the library's own constructor would make an instance of its base
// class, without our fallback hooks. The picture starts empty and is set later by apply_icon().
void* create_indicator(const IndicatorLib& lib, const std::string& id) {
  return g_object_new(indicator_type(lib), "id", id.c_str(), "category", "ApplicationStatus", "icon-name", "",
                      nullptr);
}

// An X11 system tray (the XEmbed protocol) holds the selection of its screen.
bool legacy_tray_present() {
  GdkDisplay* d = gdk_display_get_default();
  if (!d || !GDK_IS_X11_DISPLAY(d)) return false;
  Display* x = GDK_DISPLAY_XDISPLAY(d);
  // The selection is named per screen: screen 0 gives "_NET_SYSTEM_TRAY_S0". An owner of None
  // means that no such tray is running.
  std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x));
  Atom sel = XInternAtom(x, name.c_str(), False);
  return XGetSelectionOwner(x, sel) != None;
}

// One logical item may stand in several menus, but a GTK widget has a single parent, so each menu
// gets a widget of its own. The pointers are borrowed from the menus: an entry has to go together
// with its widget.
struct ItemRec {
  std::string id;
  std::string text;
  bool enabled = true;
  bool separator = false;
  std::map<TrayHandle, GtkWidget*> widgets;  // by menu
};

// `items` follows the order of the widgets in the GTK menu, so that a position means the same in
// both. The record owns one reference to `menu`, which tray_release() gives back.
struct MenuRec {
  GtkWidget* menu = nullptr;
  std::vector<TrayHandle> items;
};

// What is needed to rebuild the icon's look in the fallback is kept here (picture file, tooltip,
// menu handle), because the fallback can start and end at any time after creation. Records live in
// a std::map, whose elements do not move, so pointers to them stay good until the entry is erased.
struct IconRec {
  void* indicator = nullptr;
  TrayHandle menu = 0;
  TrayMenuHandler handler;
  std::function<void()> on_no_host;
  std::string icon_path;  // the picture's file, "" for none
  std::string tooltip;
  GtkStatusIcon* legacy = nullptr;  // while the library has fallen back
  // Told once when the item is up with the desktop's watcher, or cannot be.
  std::function<void()> on_settled;
};

void settle(IconRec& icon) {
  // The callback is taken out before it runs, so it fires once even if it leads back here or if
  // both the fallback and a connection change report.
  if (auto f = std::exchange(icon.on_settled, nullptr)) f();
}

// Everything below is touched on the UI thread only.
struct Registry {
  // Items and menus draw from the same counter, so a handle names at most one of them and
  // tray_release() can look it up in both maps. Counting from 1 leaves 0 to mean "no menu" in
  // IconRec.
  TrayHandle next = 1;
  std::map<TrayHandle, ItemRec> items;
  std::map<TrayHandle, MenuRec> menus;
  std::map<std::string, IconRec> icons;
};

Registry& reg() {
  static Registry r;
  return r;
}

// Brings `f` to the UI thread and its result back. A caller already there runs it directly; others
// block until it has run, which is what allows the lambdas in this file to capture the caller's
// locals by reference. Operations without a result use std::monostate as T.
template <class T>
Result<T> on_ui(const AppHandle& app, std::function<Result<T>()> f) {
  if (app.on_ui_thread()) return f();
  std::optional<Result<T>> out;
  auto posted = app.run_on_ui_and_wait([&] { out.emplace(f()); });
  if (!posted) return Error{posted.error()};
  // The post can succeed without `f` having run; the empty optional tells that apart from a
  // result.
  if (!out) return Error{"the tray operation did not run"};
  return std::move(*out);
}

// "&&" is a literal ampersand; a lone "&" marks a mnemonic, which menus here do not use.
std::string display_text(const std::string& text) {
  std::string out;
  // "Save && &Quit" becomes "Save & Quit": the pair yields one ampersand and skips its second
  // half, the lone one is dropped. In "&&&x" the pair is taken first, which gives "&x".
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&') {
      if (i + 1 < text.size() && text[i + 1] == '&') {
        out += '&';
        ++i;
      }
      continue;
    }
    out += text[i];
  }
  return out;
}

// Handles and not pointers, so that an activation arriving after the item was released finds
// nothing instead of touching freed memory.
struct Activation {
  TrayHandle menu;
  TrayHandle item;
};

void on_activate(GtkMenuItem*, gpointer data) {
  auto* a = static_cast<Activation*>(data);
  auto& r = reg();
  auto item = r.items.find(a->item);
  if (item == r.items.end()) return;
  // The id and the handler are copied before the call, because the handler may itself release the
  // item or change the icon that they come from.
  std::string id = item->second.id;
  TrayMenuHandler handler;
  // The signal tells only the menu, so the icon is found by the menu it shows. When several icons
  // with handlers share one menu, the last in id order receives the event.
  for (auto& [_, icon] : r.icons) {
    if (icon.menu == a->menu && icon.handler) handler = icon.handler;
  }
  if (handler) handler(id);
}

// Makes the widget that represents `item` in one menu and records it there. The caller must put it
// into that menu's shell, which takes ownership, and must have checked that the item has no widget
// in this menu, or the older entry would be overwritten.
GtkWidget* make_widget(TrayHandle menu, TrayHandle handle, ItemRec& item) {
  GtkWidget* w = item.separator ? gtk_separator_menu_item_new()
                                : gtk_menu_item_new_with_label(display_text(item.text).c_str());
  gtk_widget_set_sensitive(w, item.enabled);
  if (!item.separator) {
    // The Activation belongs to the signal connection: GLib calls the deleter when the handler is
    // disconnected, which happens at the latest when the widget is destroyed.
    g_signal_connect_data(w, "activate", G_CALLBACK(on_activate), new Activation{menu, handle},
                          [](gpointer d, GClosure*) { delete static_cast<Activation*>(d); },
                          GConnectFlags(0));
  }
  gtk_widget_show(w);
  item.widgets[menu] = w;
  return w;
}

// A folder of our own for the icon files that the desktop reads by name.
Result<std::string> icon_dir() {
  static std::string dir;  // UI thread only
  // One folder serves the whole process, so the icon-theme path and the files written earlier stay
  // together.
  if (!dir.empty()) return dir;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string base = runtime && *runtime ? runtime : g_get_tmp_dir();
  std::string fixed = base + "/brenvik-tray";
  // An existing folder is acceptable, as a former run may have left it, but only after the checks
  // below.
  if (::mkdir(fixed.c_str(), 0700) == 0 || errno == EEXIST) {
    // lstat and not stat, so a symbolic link planted under this name fails the directory test. The
    // mode test wants no rights for group and others: 0700 & 077 is 0 and passes, 0755 & 077 is
    // 055 and does not.
    struct stat st {};
    if (::lstat(fixed.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
        (st.st_mode & 077) == 0) {
      dir = fixed;
      return dir;
    }
  }
  // Someone else's or a loose folder: never write where others can swap our files.
  std::string pattern = base + "/brenvik-tray-XXXXXX";
  // mkdtemp replaces the X's in place and creates the folder with mode 0700, so `pattern` holds
  // the real name afterwards.
  if (!::mkdtemp(pattern.data())) return Error{"cannot create a folder for the tray icon in " + base};
  dir = pattern;
  return dir;
}

// Writes the picture once under a name taken from its content, so an unchanged icon
// keeps its name and a changed one gets a new name that the desktop reloads.
Result<std::string> icon_file(const Icon& icon) {
  // Four bytes a pixel: a 16 by 16 icon needs exactly 1024. The signs are tested first, because a
  // negative size would turn into a huge unsigned number in the product.
  if (icon.width <= 0 || icon.height <= 0 ||
      icon.rgba.size() != std::size_t(icon.width) * std::size_t(icon.height) * 4) {
    return Error{"the tray icon's pixels do not match its size"};
  }
  auto d = icon_dir();
  if (!d) return Error{d.error()};
  std::uint64_t h = 1469598103934665603ull;
  auto mix = [&](std::uint8_t b) { h = (h ^ b) * 1099511628211ull; };
  // The size goes into the hash along with the pixels, since 2 by 8 and 4 by 4 pictures both have
  // 64 bytes and could otherwise share a name.
  for (int v : {icon.width, icon.height}) {
    for (int i = 0; i < 4; ++i) mix(std::uint8_t(v >> (8 * i)));
  }
  for (auto b : icon.rgba) mix(b);
  char name[64];
  std::snprintf(name, sizeof name, "brenvik-icon-%016llx", static_cast<unsigned long long>(h));
  std::string path = *d + "/" + name + ".png";
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    g_autoptr(GdkPixbuf) pb = detail::pixbuf_from_icon(icon);
    if (!pb) return Error{"cannot convert the tray icon"};
    // Written beside the target and then renamed, which replaces the name in one step: the desktop
    // never reads a half-written picture, and a failed write leaves no file that the existence
    // test would accept next time.
    std::string tmp = path + ".tmp";
    g_autoptr(GError) e = nullptr;
    if (!gdk_pixbuf_save(pb, tmp.c_str(), "png", &e, nullptr)) {
      std::remove(tmp.c_str());
      return Error{"cannot write " + tmp + ": " + (e ? e->message : "unknown error")};
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
      std::remove(tmp.c_str());
      return Error{"cannot write " + path};
    }
  }
  // The bare name without folder or ".png", as an icon theme looks it up; apply_icon() adds both
  // for the fallback's file path.
  return std::string(name);
}

// The icon-theme path goes to the desktop's tray host; our own fallback shows the file.
Result<std::string> apply_icon(const IndicatorLib& lib, void* indicator, const std::optional<Icon>& icon) {
  if (!icon) {
    lib.set_icon_full(indicator, "", "");
    return std::string();
  }
  auto name = icon_file(*icon);
  if (!name) return Error{name.error()};
  // Not checked for failure: icon_file() succeeded, so the folder is already cached.
  auto d = icon_dir();
  lib.set_icon_theme_path(indicator, d->c_str());
  lib.set_icon_full(indicator, name->c_str(), "Brenvik");
  return *d + "/" + *name + ".png";
}

IconRec* find_icon(const std::string& id) {
  auto it = reg().icons.find(id);
  return it == reg().icons.end() ? nullptr : &it->second;
}

std::string no_icon(const std::string& id) { return "tray icon " + id + " not found"; }

// The icon whose indicator is being made, for a fallback that comes at once.
IconRec*& constructing() {
  static IconRec* rec = nullptr;  // UI thread only
  return rec;
}

// While g_object_new is still running, the record does not know its indicator yet, so a fallback
// from inside it matches no entry and is given the record under construction. At other times that
// pointer is null, and an unknown indicator yields null.
IconRec* icon_of_indicator(void* indicator) {
  for (auto& [_, icon] : reg().icons) {
    if (icon.indicator == indicator) return &icon;
  }
  return constructing();
}

// GtkStatusIcon is deprecated in GTK 3, yet it is GTK's way into an X11 system tray.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS
void show_legacy_picture(IconRec& icon) {
  if (!icon.legacy) return;
  if (icon.icon_path.empty()) {
    gtk_status_icon_set_from_icon_name(icon.legacy, "image-missing");
  } else {
    gtk_status_icon_set_from_file(icon.legacy, icon.icon_path.c_str());
  }
  gtk_status_icon_set_tooltip_text(icon.legacy, icon.tooltip.c_str());
}

// Looks the icon and menu up at each click, so a menu changed by tray_set_menu() is the one shown
// and a released one opens nothing.
void popup_legacy_menu(GtkStatusIcon* status, guint button, guint32 time, void* indicator) {
  IconRec* icon = icon_of_indicator(indicator);
  if (!icon) return;
  auto m = reg().menus.find(icon->menu);
  if (m == reg().menus.end()) return;
  gtk_menu_popup(GTK_MENU(m->second.menu), nullptr, nullptr, gtk_status_icon_position_menu, status, button, time);
}

// Called when the library falls back. The missing-tray notice is separate from the icon: on X11 an
// icon is made even when no tray was found, and elsewhere the function returns null after the
// notice.
GtkStatusIcon* legacy_icon(IconRec& icon, void* indicator) {
  static bool told = false;  // once per process, whatever comes and goes later
  if (!told && !legacy_tray_present()) {
    told = true;
    if (icon.on_no_host) icon.on_no_host();
  }
  GdkDisplay* d = gdk_display_get_default();
  if (!d || !GDK_IS_X11_DISPLAY(d)) return nullptr;
  // A repeated fallback reuses the icon, which also keeps the signals below from being connected
  // twice.
  if (icon.legacy) return icon.legacy;
  // Shown by any system tray that appears later, too.
  icon.legacy = gtk_status_icon_new();
  gtk_status_icon_set_title(icon.legacy, "Brenvik");
  show_legacy_picture(icon);
  // The handlers receive the indicator and not the record, which is looked up again at each click.
  // Button 0 tells GTK that no mouse button press opened the menu.
  g_signal_connect(icon.legacy, "activate", G_CALLBACK(+[](GtkStatusIcon* s, gpointer ind) {
                     popup_legacy_menu(s, 0, gtk_get_current_event_time(), ind);
                   }),
                   indicator);
  g_signal_connect(icon.legacy, "popup-menu", G_CALLBACK(+[](GtkStatusIcon* s, guint button, guint time, gpointer ind) {
                     popup_legacy_menu(s, button, time, ind);
                   }),
                   indicator);
  return icon.legacy;
}

// Clearing the pointer lets a later fallback build a fresh icon and makes a second call harmless.
void drop_legacy_icon(IconRec& icon) {
  if (!icon.legacy) return;
  gtk_status_icon_set_visible(icon.legacy, FALSE);
  g_object_unref(icon.legacy);
  icon.legacy = nullptr;
}
G_GNUC_END_IGNORE_DEPRECATIONS

}  // namespace

// Creates only the record; widgets come into being when the item is put into a menu.
Result<TrayHandle> tray_item(const AppHandle& app, const std::string& id, const std::string& text,
                             bool enabled) {
  return on_ui<TrayHandle>(app, [&]() -> Result<TrayHandle> {
    auto& r = reg();
    TrayHandle h = r.next++;
    r.items[h] = ItemRec{id, text, enabled, false, {}};
    return h;
  });
}

Result<TrayHandle> tray_separator(const AppHandle& app) {
  return on_ui<TrayHandle>(app, [&]() -> Result<TrayHandle> {
    auto& r = reg();
    TrayHandle h = r.next++;
    r.items[h] = ItemRec{"", "", true, true, {}};
    return h;
  });
}

Result<TrayHandle> tray_menu(const AppHandle& app, const std::vector<TrayHandle>& entries) {
  return on_ui<TrayHandle>(app, [&]() -> Result<TrayHandle> {
    auto& r = reg();
    // All handles are checked before anything is built, so an unknown one leaves no half-made menu
    // behind.
    for (auto e : entries) {
      if (!r.items.count(e)) return Error{"unknown tray item"};
    }
    TrayHandle h = r.next++;
    MenuRec m;
    // A new menu has only a floating reference and no parent to own it. Sinking it makes the
    // reference ours, to be dropped in tray_release().
    m.menu = GTK_WIDGET(g_object_ref_sink(gtk_menu_new()));
    for (auto e : entries) {
      auto& item = r.items[e];
      if (item.widgets.count(h)) return Error{"an item stands in a menu only once"};
      gtk_menu_shell_append(GTK_MENU_SHELL(m.menu), make_widget(h, e, item));
      m.items.push_back(e);
    }
    gtk_widget_show(m.menu);
    r.menus[h] = std::move(m);
    return h;
  });
}

Result<void> tray_menu_insert(const AppHandle& app, TrayHandle menu, TrayHandle item, std::size_t position) {
  auto r = on_ui<std::monostate>(app, [&]() -> Result<std::monostate> {
    auto& reg_ = reg();
    auto m = reg_.menus.find(menu);
    auto i = reg_.items.find(item);
    if (m == reg_.menus.end() || i == reg_.items.end()) return Error{"unknown tray menu or item"};
    if (i->second.widgets.count(menu)) return Error{"the item is in this menu already"};
    // A position past the end appends: with 3 items, 10 becomes 3. The same clamped index is used
    // for the GTK menu and for `items`, which keeps the two in step.
    position = std::min(position, m->second.items.size());
    GtkWidget* w = make_widget(menu, item, i->second);
    gtk_menu_shell_insert(GTK_MENU_SHELL(m->second.menu), w, gint(position));
    m->second.items.insert(m->second.items.begin() + std::ptrdiff_t(position), item);
    return std::monostate{};
  });
  if (!r) return Error{r.error()};
  return ok();
}

Result<void> tray_menu_remove(const AppHandle& app, TrayHandle menu, TrayHandle item) {
  auto r = on_ui<std::monostate>(app, [&]() -> Result<std::monostate> {
    auto& reg_ = reg();
    auto m = reg_.menus.find(menu);
    auto i = reg_.items.find(item);
    if (m == reg_.menus.end() || i == reg_.items.end()) return Error{"unknown tray menu or item"};
    // The item itself survives removal: only its widget for this menu goes, and it can be inserted
    // again under the same handle.
    auto w = i->second.widgets.find(menu);
    if (w == i->second.widgets.end()) return Error{"the item is not in this menu"};
    gtk_widget_destroy(w->second);
    i->second.widgets.erase(w);
    auto& items = m->second.items;
    for (auto it = items.begin(); it != items.end(); ++it) {
      if (*it == item) {
        items.erase(it);
        break;
      }
    }
    return std::monostate{};
  });
  if (!r) return Error{r.error()};
  return ok();
}

Result<void> tray_item_set_text(const AppHandle& app, TrayHandle item, const std::string& text) {
  auto r = on_ui<std::monostate>(app, [&]() -> Result<std::monostate> {
    auto i = reg().items.find(item);
    if (i == reg().items.end() || i->second.separator) return Error{"unknown tray item"};
    i->second.text = text;
    std::string shown = display_text(text);
    // Each menu that holds the item has its own widget, so all of them are relabelled. Widgets
    // made later take the stored text.
    for (auto& [_, w] : i->second.widgets) gtk_menu_item_set_label(GTK_MENU_ITEM(w), shown.c_str());
    return std::monostate{};
  });
  if (!r) return Error{r.error()};
  return ok();
}

// Unknown handles are skipped. Menus go before items, whatever the order in `handles`, so the
// second pass finds only widgets whose menus still exist.
void tray_release(const AppHandle& app, const std::vector<TrayHandle>& handles) {
  (void)on_ui<std::monostate>(app, [&]() -> Result<std::monostate> {
    auto& r = reg();
    for (auto h : handles) {
      if (auto m = r.menus.find(h); m != r.menus.end()) {
        // Destroying a menu destroys the widgets in it, so the items forget them first; otherwise
        // a later text change would reach a dead widget.
        for (auto& [_, item] : r.items) item.widgets.erase(h);
        gtk_widget_destroy(m->second.menu);
        g_object_unref(m->second.menu);
        r.menus.erase(m);
      }
    }
    for (auto h : handles) {
      if (auto i = r.items.find(h); i != r.items.end()) {
        for (auto& [menu, w] : i->second.widgets) {
          gtk_widget_destroy(w);
          auto& items = r.menus[menu].items;
          std::erase(items, h);
        }
        r.items.erase(i);
      }
    }
    return std::monostate{};
  });
}

// Registers the record, builds the indicator, then fills in picture, title and menu. The library
// may call the fallback hooks during construction, so the handler, tooltip and callbacks have to
// be in the record before create_indicator().
Result<void> tray_create_icon(const AppHandle& app, TrayIconConfig config) {
  auto r = on_ui<std::monostate>(app, [&]() -> Result<std::monostate> {
    auto lib = load_indicator();
    if (!lib) return Error{lib.error()};
    auto& reg_ = reg();
    if (reg_.icons.count(config.id)) return Error{"a tray icon with id " + config.id + " exists"};
    auto m = reg_.menus.find(config.menu);
    if (m == reg_.menus.end()) return Error{"unknown tray menu"};
    const IndicatorLib& L = **lib;
    std::string name = "brenvik_" + config.id;
    // In the registry first: the library may fall back before it answers.
    IconRec& rec = reg_.icons[config.id];
    rec.menu = config.menu;
    rec.handler = std::move(config.on_menu_event);
    rec.on_no_host = std::move(config.on_no_host);
    rec.tooltip = config.tooltip;
    // Windows made at start wait for this item before they build their pages.
    if (auto core = app.core(); core->start_hold()) {
      // Counted before the indicator exists, because a fallback can settle the item during
      // construction. The weak pointer keeps a callback that never fires from holding the core
      // alive.
      ++core->trays_registering;
      rec.on_settled = [weak = std::weak_ptr<detail::Core>(core)] {
        if (auto c = weak.lock()) c->tray_settled();
      };
    }
    // Set for the duration of the constructor only, for icon_of_indicator(). Left in place, it
    // would attribute unknown indicators to this record.
    constructing() = &rec;
    void* ind = create_indicator(L, name);
    constructing() = nullptr;
    if (!ind) {
      drop_legacy_icon(rec);
      // Settled on failure too, so that windows held back for this item are not left waiting; this
      // has to happen before the record is erased.
      settle(rec);
      reg_.icons.erase(config.id);
      return Error{"cannot create the tray icon"};
    }
    rec.indicator = ind;
    // The other way to settle, besides a fallback: the library reports a change of its connection
    // to the desktop's watcher.
    g_signal_connect(ind, "connection-changed", G_CALLBACK(+[](void* self, gboolean, gpointer) {
                       if (IconRec* icon = icon_of_indicator(self)) settle(*icon);
                     }),
                     nullptr);
    // The icon is optional: a picture that cannot be written leaves the tray without one.
    if (config.icon) {
      if (auto path = apply_icon(L, ind, config.icon)) rec.icon_path = *path;
    }
    // A fallback made during construction was drawn before `icon_path` was known, so its picture
    // is refreshed here.
    show_legacy_picture(rec);
    L.set_title(ind, config.tooltip.c_str());
    L.set_menu(ind, GTK_MENU(m->second.menu));
    // Made active last, once picture and menu are in place, so the desktop is not shown an
    // unfinished item.
    L.set_status(ind, kStatusActive);
    return std::monostate{};
  });
  if (!r) return Error{r.error()};
  return ok();
}

// Also false when the UI thread could not be asked.
bool tray_icon_exists(const AppHandle& app, const std::string& id) {
  auto r = on_ui<bool>(app, [&]() -> Result<bool> { return find_icon(id) != nullptr; });
  return r.ok() && *r;
}

namespace {
// Common path of the setters below: on the UI thread it finds the icon, gets the library table and
// passes both to `f`, whose error goes back to the caller. The record reference is good only
// during that call.
Result<void> with_icon(const AppHandle& app, const std::string& id,
                       const std::function<Result<void>(const IndicatorLib&, IconRec&)>& f) {
  auto r = on_ui<std::monostate>(app, [&]() -> Result<std::monostate> {
    IconRec* icon = find_icon(id);
    if (!icon) return Error{no_icon(id)};
    auto lib = load_indicator();
    if (!lib) return Error{lib.error()};
    if (auto done = f(**lib, *icon); !done) return Error{done.error()};
    return std::monostate{};
  });
  if (!r) return Error{r.error()};
  return ok();
}
}  // namespace

Result<void> tray_set_menu(const AppHandle& app, const std::string& id, TrayHandle menu) {
  return with_icon(app, id, [&](const IndicatorLib& L, IconRec& icon) -> Result<void> {
    auto m = reg().menus.find(menu);
    if (m == reg().menus.end()) return Error{"unknown tray menu"};
    L.set_menu(icon.indicator, GTK_MENU(m->second.menu));
    // The stored handle has to follow the indicator, since on_activate() finds the handler by it
    // and the fallback opens the menu it names.
    icon.menu = menu;
    return ok();
  });
}

// Without a picture the icon is cleared, and the fallback then shows a placeholder. If the new
// picture cannot be written, the record keeps the old path.
Result<void> tray_set_icon(const AppHandle& app, const std::string& id, const std::optional<Icon>& picture) {
  return with_icon(app, id, [&](const IndicatorLib& L, IconRec& icon) -> Result<void> {
    auto path = apply_icon(L, icon.indicator, picture);
    if (!path) return Error{path.error()};
    icon.icon_path = *path;
    show_legacy_picture(icon);
    return ok();
  });
}

Result<void> tray_set_title(const AppHandle& app, const std::string& id, const std::string& title) {
  return with_icon(app, id, [&](const IndicatorLib& L, IconRec& icon) -> Result<void> {
    // The title is the text label next to the icon; the library's own title property carries the
    // tooltip instead, as tray_set_tooltip() shows.
    L.set_label(icon.indicator, title.c_str(), "");
    return ok();
  });
}

Result<void> tray_set_tooltip(const AppHandle& app, const std::string& id, const std::string& tooltip) {
  return with_icon(app, id, [&](const IndicatorLib& L, IconRec& icon) -> Result<void> {
    L.set_title(icon.indicator, tooltip.c_str());
    // Stored as well as sent, because the fallback icon takes its tooltip from the record, now or
    // when it is made later.
    icon.tooltip = tooltip;
    show_legacy_picture(icon);
    return ok();
  });
}

}  // namespace brenvik::shell
