// The built-in page operations (window, events, opener, dialogs), each on the
// calling window only and checked against the capability before it runs.
#include <filesystem>
#include <optional>
#include <type_traits>

#include "base/json_value.h"
#include "shell/core.h"
#include "shell/dialog.h"
#include "shell/internal.h"
#include "shell/opener.h"
#include "shell/operations.h"
#include "shell/window.h"

namespace brenvik::shell::detail {
namespace {

// The name is quoted as the page sent it, so an unknown operation can appear here too. The view is
// copied into a string because operator+ here needs one to join with the literals.
std::string acl_text(std::string_view op) {
  return "Command " + std::string(op) + " not allowed by ACL";
}

// The argument `key` as `read` reads it; nothing when the arguments are not an
// object, lack it, or hold another type. Each operation words its own refusal.
template <class Read>
auto arg(const Json& args, const char* key, Read read) -> std::optional<std::decay_t<decltype(*read(args))>> {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end()) return std::nullopt;
  // The reader reports a wrong type through an empty or failed value, which ends as the same
  // nullopt as a missing key. Callers can't tell the two apart.
  auto value = read(*it);
  if (!value) return std::nullopt;
  return std::move(value).value();
}

// A missing key, a wrong type and a real empty string all come back as "". Where that difference
// matters, call arg directly, as set_title does.
std::string string_arg(const Json& args, const char* key) { return arg(args, key, string_from_json).value_or(""); }

// Only the type is checked here: a relative or empty path passes through, and the caller must
// refuse it if it cannot use it.
std::optional<std::filesystem::path> path_arg(const Json& args, const char* key) {
  auto s = arg(args, key, string_from_json);
  if (!s) return std::nullopt;
  return std::filesystem::path(*s);
}

// Filters with no name or extensions keep them empty; other values are skipped.
std::vector<FileFilter> filters_arg(const Json& args) {
  std::vector<FileFilter> out;
  // For arguments that are no object, both sides of the next comparison are the same end iterator,
  // so the result is an empty list.
  auto list = args.is_object() ? args.find("filters") : args.end();
  if (list == args.end() || !list->is_array()) return out;
  for (const auto& f : *list) {
    if (!f.is_object()) continue;
    FileFilter ff;
    ff.name = string_arg(f, "name");
    if (auto it = f.find("extensions"); it != f.end() && it->is_array()) {
      for (const auto& e : *it) {
        // An extension that is no string is dropped without losing the rest: ["png", 3, "jpg"]
        // gives png and jpg.
        if (auto ext = string_from_json(e)) ff.extensions.push_back(*ext);
      }
    }
    out.push_back(std::move(ff));
  }
  return out;
}

// What one page operation works on: the calling window and the operation's arguments.
struct OpCall {
  // The core, label and arguments are references that hold only while the handler runs. Work that
  // finishes later must copy what it needs, as the posted closes and the dialog callbacks do.
  Core& core;
  const std::string& label;
  const Json& args;
  Responder r;
  AppHandle app;
  Window win;

  void done(const Result<void>& res) const { r.result(res); }
  // The converter runs only on success; an error goes to the page as its text, so to_json never
  // has to handle a missing value.
  template <class T, class ToJson>
  void answer(const Result<T>& res, ToJson to_json) const {
    if (!res) return r.error(res.error());
    r.json(to_json(*res));
  }
};

struct Operation {
  std::string_view name;
  // A plain function pointer: the lambdas in the table can capture nothing, so all they use must
  // come through OpCall.
  void (*run)(const OpCall&);
};

Json json_bool(bool b) { return Json(b); }

// The page operations, each checked against the capability before it runs.
const Operation kOperations[] = {
    {ops::kWindowShow, [](const OpCall& c) { c.done(c.win.show()); }},
    {ops::kWindowHide, [](const OpCall& c) { c.done(c.win.hide()); }},
    {ops::kWindowClose,
     [](const OpCall& c) {
       // The page's own promise is answered first: the close may destroy the page.
       c.r.json(nullptr);
       (void)c.core.post([core = c.core.shared_from_this(), label = c.label] { (void)core->close_ui(label); });
     }},
    {ops::kWindowDestroy,
     [](const OpCall& c) {
       // Answered before the window goes, as for close. The posted task owns its copies of the
       // handle and label and looks the window up again when it runs; its result is dropped
       // because the page already has its answer.
       c.r.json(nullptr);
       (void)c.core.post([app = c.app, label = c.label] { (void)app.window(label).destroy(); });
     }},
    {ops::kWindowSetFocus, [](const OpCall& c) { c.done(c.win.set_focus()); }},
    {ops::kWindowMinimize, [](const OpCall& c) { c.done(c.win.minimize()); }},
    {ops::kWindowUnminimize, [](const OpCall& c) { c.done(c.win.unminimize()); }},
    {ops::kWindowCenter, [](const OpCall& c) { c.done(c.win.center()); }},
    {ops::kWindowStartDragging, [](const OpCall& c) { c.done(c.win.start_dragging()); }},
    {ops::kWindowSetTitle,
     [](const OpCall& c) {
       // An empty title is accepted; only a missing one or one that is no string is refused.
       auto title = arg(c.args, "title", string_from_json);
       if (!title) return c.r.error("window.set_title needs a title");
       c.done(c.win.set_title(*title));
     }},
    {ops::kWindowSetSize,
     [](const OpCall& c) {
       auto width = arg(c.args, "width", f64_from_json);
       auto height = arg(c.args, "height", f64_from_json);
       if (!width || !height) return c.r.error("window.set_size needs a width and a height");
       // Any JSON number may arrive; one outside int would make the conversion undefined.
       const auto dim = [](double d) { return d > -2147483648.0 && d < 2147483648.0 ? static_cast<int>(d) : 0; };
       // Fractions are cut off and out-of-range numbers become 0: a width of 800.7 and a height of
       // 3000000000 ask for 800 by 0. Negative values within range are passed on as they are.
       c.done(c.win.set_size({dim(*width), dim(*height)}));
     }},
    {ops::kWindowIsVisible, [](const OpCall& c) { c.answer(c.win.is_visible(), json_bool); }},
    {ops::kWindowIsFocused, [](const OpCall& c) { c.answer(c.win.is_focused(), json_bool); }},
    // A window without a cover has no marker to send: the answer alone is the round trip.
    {ops::kWindowSyncInput,
     [](const OpCall& c) {
       // A failed call is answered as false, not as an error, so the page gets a boolean either
       // way.
       auto sent = c.win.sync_input();
       c.r.json(Json(sent.ok() && *sent));
     }},
    {ops::kWindowScaleFactor, [](const OpCall& c) { c.answer(c.win.scale_factor(), [](double d) { return Json(d); }); }},
    {ops::kWindowTitle, [](const OpCall& c) { c.answer(c.win.title(), [](const std::string& t) { return Json(t); }); }},
    {ops::kWindowInnerSize,
     [](const OpCall& c) {
       // Pairs that start with a string make the braces a JSON object: 800 by 600 is answered as
       // {"width":800,"height":600}.
       c.answer(c.win.inner_size(), [](Size s) { return Json{{"width", s.width}, {"height", s.height}}; });
     }},
    {ops::kEventListen, [](const OpCall& c) { c.r.json(nullptr); }},
    {ops::kEventUnlisten, [](const OpCall& c) { c.r.json(nullptr); }},
    {ops::kOpenerOpenUrl,
     [](const OpCall& c) {
       // A missing url reads as "" and is refused like one outside the scope. With no opener_scope
       // set, every url is refused.
       std::string url = string_arg(c.args, "url");
       if (url.empty() || !c.core.opener_scope || !c.core.opener_scope(url)) {
         return c.r.error("not allowed to open url " + url);
       }
       c.done(open_url(url));
     }},
    {ops::kOpenerRevealItem,
     [](const OpCall& c) {
       auto p = path_arg(c.args, "path");
       // A relative path would depend on the program's working directory, which the page does not
       // know.
       if (!p || !p->is_absolute()) return c.r.error("reveal needs an absolute path");
       c.done(reveal_item(*p));
     }},
    {ops::kDialogSave,
     [](const OpCall& c) {
       SaveDialogOptions o;
       o.title = string_arg(c.args, "title");
       o.default_path = path_arg(c.args, "defaultPath");
       o.filters = filters_arg(c.args);
       o.parent = c.label;
       // The answer may come after this handler has returned, so the callback holds its own copy
       // of the responder. It has three outcomes: an error, null when no path was given, or the
       // path as a string.
       show_save_dialog(c.app, std::move(o), [r = c.r](SaveAnswer a) {
         if (!a) return r.error(a.error());
         if (!*a) return r.json(nullptr);
         r.json(a->value().string());
       });
     }},
    {ops::kDialogOpen,
     [](const OpCall& c) {
       OpenDialogOptions o;
       o.title = string_arg(c.args, "title");
       o.default_path = path_arg(c.args, "defaultPath");
       o.directory = c.args.is_object() && c.args.value("directory", false);
       o.multiple = c.args.is_object() && c.args.value("multiple", false);
       o.filters = filters_arg(c.args);
       o.parent = c.label;
       // Read before the options are moved into the call; the callback needs it to choose the
       // shape of the answer.
       bool multiple = o.multiple;
       show_open_dialog(c.app, std::move(o), [r = c.r, multiple](OpenAnswer a) {
         if (!a) return r.error(a.error());
         // No answer and an empty list both reach the page as null, so it never gets an empty
         // array.
         if (!*a || a->value().empty()) return r.json(nullptr);
         if (!multiple) return r.json(a->value().front().string());
         // With multiple set, the answer is an array even for a single choice: one file gives
         // ["/a/b.png"], where without it the page gets "/a/b.png".
         Json list = Json::array();
         for (const auto& p : a->value()) list.push_back(p.string());
         r.json(list);
       });
     }},
};

void run_operation(Core& core, const std::string& label, const std::string& op, const Json& args,
                   Responder r) {
  for (const auto& o : kOperations) {
    if (op != o.name) continue;
    AppHandle app(core.shared_from_this());
    // The window comes from the caller's label, never from the arguments, so a page can't name
    // another window to act on.
    Window win = app.window(label);
    // Moving the responder inside the loop is sound only because the return follows at once; the
    // error after the loop needs it unmoved.
    o.run(OpCall{core, label, args, std::move(r), app, win});
    return;
  }
  r.error(command_not_found(op));
}

}  // namespace

void run_page_operation(Core& core, const std::string& label, const std::string& op, const Json& args,
                        Responder r) {
  // With no capability set, everything is refused. The check comes before the lookup, so an
  // unknown name gets the ACL refusal unless the capability allows it, and only then the not-found
  // error.
  if (!core.capability || !core.capability(label, op)) return r.error(acl_text(op));
  run_operation(core, label, op, args, std::move(r));
}

}  // namespace brenvik::shell::detail
