// The "brenvik" URI scheme: page assets, the command bridge and the built-in
// page operations, all on the one origin brenvik://app.
#include <gio/gunixfdlist.h>
#include <libsoup/soup.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>

#include "base/unique_fd.h"
#include "base/ascii.h"
#include "shell/bridge.h"
#include "shell/window.h"
#include "shell/core.h"
#include "shell/dialog.h"
#include "shell/internal.h"
#include "shell/opener.h"
#include "shell/operations.h"
#include "shell/webext_dir.h"

namespace brenvik::shell {

// ---------------- SharedBuffer ----------------

struct SharedBuffer::Impl {
  UniqueFd fd;
  std::uint8_t* data = nullptr;
  std::size_t size = 0;
  ~Impl() {
    if (data && size) munmap(data, size);
  }
};

Result<SharedBuffer> SharedBuffer::create(std::size_t size) {
  auto impl = std::make_shared<Impl>();
  impl->fd.reset(memfd_create("brenvik-raw", MFD_CLOEXEC));
  if (!impl->fd) return err("cannot create a shared buffer: " + system_error_text(errno));
  impl->size = size;
  if (size > 0) {
    if (ftruncate(impl->fd.get(), static_cast<off_t>(size)) != 0) {
      return err("cannot size a shared buffer: " + system_error_text(errno));
    }
    // Every byte is written at once by the caller: the pages are allocated and
    // mapped in two calls rather than faulted in one by one, which costs about
    // twice as much for a frame (a memory file cannot use huge pages here).
    (void)fallocate(impl->fd.get(), 0, 0, static_cast<off_t>(size));
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, impl->fd.get(), 0);
    if (p == MAP_FAILED) return err("cannot map a shared buffer: " + system_error_text(errno));
    impl->data = static_cast<std::uint8_t*>(p);
  }
  SharedBuffer b;
  b.impl_ = std::move(impl);
  return b;
}

Result<SharedBuffer> SharedBuffer::copy_of(const std::uint8_t* bytes, std::size_t size) {
  auto b = create(size);
  if (b && size) std::memcpy(b->data(), bytes, size);
  return b;
}

std::uint8_t* SharedBuffer::data() const { return impl_ ? impl_->data : nullptr; }
std::size_t SharedBuffer::size() const { return impl_ ? impl_->size : 0; }
int SharedBuffer::fd() const { return impl_ ? impl_->fd.get() : -1; }

// ---------------- Request ----------------

std::optional<Json> parse_request_body(std::string_view text,
                                       std::map<std::string, std::vector<std::string>>& repeated_keys) {
  // Keys of the top-level object are seen at depth 1, those of an object that is the
  // value of one at depth 2.
  std::string argument;
  std::set<std::string> seen;
  bool in_object = false;
  Json::parser_callback_t watch = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::key && depth == 1) {
      argument = parsed.get<std::string>();
    } else if (depth == 1 && event == Json::parse_event_t::object_start) {
      in_object = true;
      seen.clear();
    } else if (depth == 1 && event == Json::parse_event_t::array_start) {
      in_object = false;
    } else if (event == Json::parse_event_t::key && depth == 2 && in_object) {
      if (!seen.insert(parsed.get<std::string>()).second) repeated_keys[argument].push_back(parsed.get<std::string>());
    }
    return true;
  };
  Json j = Json::parse(text.begin(), text.end(), watch, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

const Json& Request::json() const {
  static const Json null_value;
  if (auto* j = std::get_if<Json>(&body)) return *j;
  return null_value;
}

const Bytes& Request::bytes() const {
  static const Bytes empty;
  if (auto* b = std::get_if<Bytes>(&body)) return *b;
  return empty;
}

AppHandle Request::app() const { return AppHandle(core); }

std::optional<std::string> Request::header(std::string_view name) const {
  auto it = headers.find(std::string(name));
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

namespace detail {
namespace {

struct Answer {
  enum class Kind { Json, Raw, Shared, Error } kind = Kind::Json;
  std::string text;
  Bytes bytes;
  SharedBuffer buffer;
  // Non-empty when the page asked to have this command's large answers refilled
  // into one ArrayBuffer it keeps, instead of a fresh one each time.
  std::string slot;
};

void free_bytes_vector(gpointer p) { delete static_cast<Bytes*>(p); }
void free_shared(gpointer p) { delete static_cast<SharedBuffer*>(p); }

GBytes* bytes_of_string(std::string s) {
  auto* v = new Bytes(s.begin(), s.end());
  return g_bytes_new_with_free_func(v->data(), v->size(), free_bytes_vector, v);
}

void respond(WebKitURISchemeRequest* req, int status, const std::string& content_type,
             const std::vector<std::pair<std::string, std::string>>& extra, GBytes* body) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* resp =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_status(resp, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(resp, content_type.c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Once custom headers are set the page sees only these: repeat the type here.
  soup_message_headers_append(h, "Content-Type", content_type.c_str());
  for (const auto& [k, v] : extra) soup_message_headers_append(h, k.c_str(), v.c_str());
  webkit_uri_scheme_response_set_http_headers(resp, h);
  webkit_uri_scheme_request_finish_with_response(req, resp);
  g_object_unref(resp);
  g_object_unref(stream);
  g_bytes_unref(body);
}

void respond_answer_kind(WebKitURISchemeRequest* req, const char* kind, const std::string& type,
                         GBytes* body, std::vector<std::pair<std::string, std::string>> extra = {}) {
  extra.emplace_back("X-Brenvik-Answer", kind);
  extra.emplace_back("Cache-Control", "no-store");
  respond(req, 200, type, extra, body);
}

void respond_buffer_body(WebKitURISchemeRequest* req, SharedBuffer buf) {
  // The body reads straight from the mapping, which the GBytes keeps alive.
  auto* keep = new SharedBuffer(buf);
  GBytes* b = g_bytes_new_with_free_func(buf.data(), buf.size(), free_shared, keep);
  respond_answer_kind(req, "raw", "application/octet-stream", b);
}

struct RawSend {
  WebKitURISchemeRequest* req;
  SharedBuffer buf;
  std::uint64_t id;
};

void on_raw_reply(GObject* source, GAsyncResult* res, gpointer data) {
  std::unique_ptr<RawSend> send(static_cast<RawSend*>(data));
  GError* error = nullptr;
  WebKitUserMessage* reply =
      webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), res, &error);
  bool ok = reply && std::strcmp(webkit_user_message_get_name(reply), "brenvik.raw.ok") == 0;
  if (reply) g_object_unref(reply);
  if (error) g_error_free(error);
  if (std::getenv("BRENVIK_DEBUG")) {
    std::fprintf(stderr, "[brenvik] raw answer of %zu bytes %s\n", send->buf.size(),
                 ok ? "through the web-process extension" : "through the scheme: the extension did not take it");
  }
  if (ok) {
    respond_answer_kind(send->req, "shared", "application/octet-stream", g_bytes_new(nullptr, 0),
                        {{"X-Brenvik-Raw-Id", std::to_string(send->id)}});
  } else {
    // No extension in this page (or it failed): the slow path still delivers.
    respond_buffer_body(send->req, send->buf);
  }
  g_object_unref(send->req);
}

void finish_answer(Core& core, WebKitURISchemeRequest* req, Answer a) {
  switch (a.kind) {
    case Answer::Kind::Json:
      respond_answer_kind(req, "json", "application/json", bytes_of_string(std::move(a.text)));
      return;
    case Answer::Kind::Error:
      respond_answer_kind(req, "error", "text/plain; charset=utf-8", bytes_of_string(std::move(a.text)));
      return;
    case Answer::Kind::Raw: {
      if (core.fast_path && a.bytes.size() >= core.fast_path_min) {
        auto buf = SharedBuffer::copy_of(a.bytes.data(), a.bytes.size());
        if (buf) {
          a = Answer{Answer::Kind::Shared, {}, {}, *buf, std::move(a.slot)};
          break;
        }
      }
      auto* v = new Bytes(std::move(a.bytes));
      respond_answer_kind(req, "raw", "application/octet-stream",
                          g_bytes_new_with_free_func(v->data(), v->size(), free_bytes_vector, v));
      return;
    }
    case Answer::Kind::Shared:
      break;
  }
  // Shared: hand the memfd to our web-process extension, which makes the
  // page's ArrayBuffer; the scheme answer then only names it.
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(req);
  if (!core.fast_path || !view || a.buffer.size() < core.fast_path_min) {
    respond_buffer_body(req, a.buffer);
    return;
  }
  std::uint64_t id = core.next_raw_id.fetch_add(1);
  GUnixFDList* fds = g_unix_fd_list_new();
  GError* error = nullptr;
  int index = g_unix_fd_list_append(fds, a.buffer.fd(), &error);
  if (index < 0) {
    if (error) g_error_free(error);
    g_object_unref(fds);
    respond_buffer_body(req, a.buffer);
    return;
  }
  GVariant* params = g_variant_new("(tsth)", static_cast<guint64>(id), a.slot.c_str(),
                                   static_cast<guint64>(a.buffer.size()), index);
  WebKitUserMessage* msg = webkit_user_message_new_with_fd_list(kRawMessage, params, fds);
  g_object_unref(fds);
  auto* send = new RawSend{gref(req), a.buffer, id};
  webkit_web_view_send_message_to_page(view, msg, nullptr, on_raw_reply, send);
}

}  // namespace
}  // namespace detail

// ---------------- Responder ----------------

struct Responder::State {
  std::weak_ptr<detail::Core> core;
  WebKitURISchemeRequest* request = nullptr;  // a reference, released on the UI thread
  std::string name;
  std::string reuse_slot;  // set when the page asked for its buffer to be reused
  std::atomic<bool> answered{false};
  std::function<void(Responder::Reply)> sink;  // in-process callers instead of a page

  void deliver(detail::Answer a) {
    if (answered.exchange(true)) return;
    if (sink) {
      Reply reply;
      switch (a.kind) {
        case detail::Answer::Kind::Json: reply.kind = Reply::Kind::Json; reply.text = std::move(a.text); break;
        case detail::Answer::Kind::Error: reply.kind = Reply::Kind::Error; reply.text = std::move(a.text); break;
        case detail::Answer::Kind::Raw: reply.kind = Reply::Kind::Raw; reply.bytes = std::move(a.bytes); break;
        case detail::Answer::Kind::Shared:
          reply.kind = Reply::Kind::Raw;
          reply.bytes.assign(a.buffer.data(), a.buffer.data() + a.buffer.size());
          break;
      }
      sink(std::move(reply));
      return;
    }
    a.slot = reuse_slot;
    auto c = core.lock();
    WebKitURISchemeRequest* req = request;
    request = nullptr;
    if (!c) return;  // the process is ending; the request goes with it
    auto task = [c, req, a = std::move(a)]() mutable {
      detail::finish_answer(*c, req, std::move(a));
      g_object_unref(req);
    };
    if (c->on_ui()) {
      task();
    } else if (!c->post(std::move(task))) {
      // The loop is gone: nobody is left to read the answer.
    }
  }

  ~State() {
    if (!answered.load()) {
      deliver({detail::Answer::Kind::Error, "command " + name + " was dropped without an answer", {}, {}, {}});
    }
  }
};

void Responder::json(Json value) const {
  state_->deliver({detail::Answer::Kind::Json,
                   value.dump(-1, ' ', false, Json::error_handler_t::replace), {}, {}, {}});
}
void Responder::json_text(std::string serialized) const {
  state_->deliver({detail::Answer::Kind::Json, std::move(serialized), {}, {}, {}});
}
void Responder::raw(Bytes bytes) const {
  state_->deliver({detail::Answer::Kind::Raw, {}, std::move(bytes), {}, {}});
}
void Responder::raw(SharedBuffer buffer) const {
  state_->deliver({detail::Answer::Kind::Shared, {}, {}, std::move(buffer), {}});
}
void Responder::error(std::string message) const {
  state_->deliver({detail::Answer::Kind::Error, std::move(message), {}, {}, {}});
}
bool Responder::answered() const { return state_->answered.load(); }

Responder Responder::to_sink(std::string command, std::function<void(Reply)> sink) {
  auto state = std::make_shared<State>();
  state->name = std::move(command);
  state->sink = std::move(sink);
  return Responder(state);
}

namespace detail {
namespace {

std::string unescape(const std::string& s) {
  gchar* u = g_uri_unescape_string(s.c_str(), nullptr);
  if (!u) return s;
  std::string out(u);
  g_free(u);
  return out;
}

void refuse(WebKitURISchemeRequest* req, int status, const std::string& text) {
  respond(req, status, "text/plain; charset=utf-8", {{"X-Brenvik-Answer", "error"}},
          bytes_of_string(text));
}

struct Pending {
  std::weak_ptr<Core> core;
  WebKitURISchemeRequest* req;
  std::string label;
  std::string path;
  GMemoryOutputStream* sink;
};

std::string acl_text(std::string_view op) {
  return "Command " + std::string(op) + " not allowed by ACL";
}

std::optional<std::filesystem::path> json_path(const Json& args, const char* key) {
  if (!args.is_object() || !args.contains(key) || !args[key].is_string()) return std::nullopt;
  return std::filesystem::path(args[key].get<std::string>());
}

std::vector<FileFilter> json_filters(const Json& args) {
  std::vector<FileFilter> out;
  if (!args.is_object() || !args.contains("filters") || !args["filters"].is_array()) return out;
  for (const auto& f : args["filters"]) {
    if (!f.is_object()) continue;
    FileFilter ff;
    if (f.contains("name") && f["name"].is_string()) ff.name = f["name"];
    if (f.contains("extensions") && f["extensions"].is_array()) {
      for (const auto& e : f["extensions"]) {
        if (e.is_string()) ff.extensions.push_back(e);
      }
    }
    out.push_back(std::move(ff));
  }
  return out;
}

std::string json_string(const Json& args, const char* key) {
  if (args.is_object() && args.contains(key) && args[key].is_string()) return args[key];
  return {};
}

// Built-in page operations, on the calling window only.
// What one page operation works on: the calling window and the operation's arguments.
struct OpCall {
  Core& core;
  const std::string& label;
  const Json& args;
  Responder r;
  AppHandle app;
  Window win;

  void done(const Result<void>& res) const { r.result(res); }
  template <class T, class ToJson>
  void answer(const Result<T>& res, ToJson to_json) const {
    if (!res) return r.error(res.error());
    r.json(to_json(*res));
  }
};

struct Operation {
  std::string_view name;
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
       const Json& a = c.args;
       if (!a.is_object() || !a.contains("title") || !a["title"].is_string()) {
         return c.r.error("window.set_title needs a title");
       }
       c.done(c.win.set_title(a["title"].get<std::string>()));
     }},
    {ops::kWindowSetSize,
     [](const OpCall& c) {
       const Json& a = c.args;
       if (!a.is_object() || !a.contains("width") || !a.contains("height") || !a["width"].is_number() ||
           !a["height"].is_number()) {
         return c.r.error("window.set_size needs a width and a height");
       }
       // Any JSON number may arrive; one outside int would make the conversion undefined.
       const auto dim = [](const Json& v) {
         const double d = v.get<double>();
         return d > -2147483648.0 && d < 2147483648.0 ? static_cast<int>(d) : 0;
       };
       c.done(c.win.set_size({dim(a["width"]), dim(a["height"])}));
     }},
    {ops::kWindowIsVisible, [](const OpCall& c) { c.answer(c.win.is_visible(), json_bool); }},
    {ops::kWindowIsFocused, [](const OpCall& c) { c.answer(c.win.is_focused(), json_bool); }},
    {ops::kWindowScaleFactor, [](const OpCall& c) { c.answer(c.win.scale_factor(), [](double d) { return Json(d); }); }},
    {ops::kWindowTitle, [](const OpCall& c) { c.answer(c.win.title(), [](const std::string& t) { return Json(t); }); }},
    {ops::kWindowInnerSize,
     [](const OpCall& c) {
       c.answer(c.win.inner_size(), [](Size s) { return Json{{"width", s.width}, {"height", s.height}}; });
     }},
    {ops::kEventListen, [](const OpCall& c) { c.r.json(nullptr); }},
    {ops::kEventUnlisten, [](const OpCall& c) { c.r.json(nullptr); }},
    {ops::kOpenerOpenUrl,
     [](const OpCall& c) {
       std::string url = json_string(c.args, "url");
       if (url.empty() || !c.core.opener_scope || !c.core.opener_scope(url)) {
         return c.r.error("not allowed to open url " + url);
       }
       c.done(open_url(url));
     }},
    {ops::kOpenerRevealItem,
     [](const OpCall& c) {
       auto p = json_path(c.args, "path");
       if (!p || !p->is_absolute()) return c.r.error("reveal needs an absolute path");
       c.done(reveal_item(*p));
     }},
    {ops::kDialogSave,
     [](const OpCall& c) {
       SaveDialogOptions o;
       o.title = json_string(c.args, "title");
       o.default_path = json_path(c.args, "defaultPath");
       o.filters = json_filters(c.args);
       o.parent = c.label;
       show_save_dialog(c.app, std::move(o), [r = c.r](SaveAnswer a) {
         if (!a) return r.error(a.error());
         if (!*a) return r.json(nullptr);
         r.json(a->value().string());
       });
     }},
    {ops::kDialogOpen,
     [](const OpCall& c) {
       OpenDialogOptions o;
       o.title = json_string(c.args, "title");
       o.default_path = json_path(c.args, "defaultPath");
       o.directory = c.args.is_object() && c.args.value("directory", false);
       o.multiple = c.args.is_object() && c.args.value("multiple", false);
       o.filters = json_filters(c.args);
       o.parent = c.label;
       bool multiple = o.multiple;
       show_open_dialog(c.app, std::move(o), [r = c.r, multiple](OpenAnswer a) {
         if (!a) return r.error(a.error());
         if (!*a || a->value().empty()) return r.json(nullptr);
         if (!multiple) return r.json(a->value().front().string());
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
    Window win = app.window(label);
    o.run(OpCall{core, label, args, std::move(r), app, win});
    return;
  }
  r.error(command_not_found(op));
}

void dispatch(Core& core, WebKitURISchemeRequest* req, const std::string& label,
              const std::string& path, GBytes* body) {
  Headers headers;
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(req)) {
    SoupMessageHeadersIter it;
    soup_message_headers_iter_init(&it, h);
    const char* name;
    const char* value;
    while (soup_message_headers_iter_next(&it, &name, &value)) headers[ascii_lowercase(name)] = value;
  }
  gsize size = 0;
  const auto* data = body ? static_cast<const std::uint8_t*>(g_bytes_get_data(body, &size)) : nullptr;
  bool bridge = path.rfind(kBridgePrefix, 0) == 0;
  std::string name = unescape(path.substr(std::strlen(bridge ? kBridgePrefix : kShellPrefix)));

  auto state = std::make_shared<Responder::State>();
  state->core = core.shared_from_this();
  state->request = gref(req);
  state->name = name;
  // Only bridge commands reuse; the slot is the command, so two commands never share one.
  if (bridge && headers.count("x-brenvik-reuse") && headers["x-brenvik-reuse"] == "1") state->reuse_slot = name;
  Responder responder(state);

  Body parsed;
  std::map<std::string, std::vector<std::string>> repeated;
  std::string type = headers.count("content-type") ? ascii_lowercase(headers["content-type"]) : "";
  if (type.rfind("application/octet-stream", 0) == 0) {
    parsed = Bytes(data, data + size);
  } else if (size == 0) {
    parsed = Json(nullptr);
  } else {
    auto j = parse_request_body(std::string_view(reinterpret_cast<const char*>(data), size), repeated);
    if (!j) {
      responder.error("command " + name + " sent a body that is not JSON");
      return;
    }
    parsed = std::move(*j);
  }

  try {
    if (bridge) {
      Request request{name, std::move(parsed), std::move(headers), label, core.shared_from_this(),
                      std::move(repeated)};
      if (core.invoke) {
        core.invoke(std::move(request), responder);
      } else {
        responder.error(command_not_found(name));
      }
      return;
    }
    if (!core.capability || !core.capability(label, name)) {
      responder.error(acl_text(name));
      return;
    }
    const Json& args = std::holds_alternative<Json>(parsed) ? std::get<Json>(parsed) : Json();
    run_operation(core, label, name, args, responder);
  } catch (const std::exception& e) {
    responder.error(e.what());
  }
}

void on_body_read(GObject* source, GAsyncResult* res, gpointer data) {
  std::unique_ptr<Pending> p(static_cast<Pending*>(data));
  GError* error = nullptr;
  g_output_stream_splice_finish(G_OUTPUT_STREAM(source), res, &error);
  auto core = p->core.lock();
  if (error) {
    if (core) refuse(p->req, 400, std::string("cannot read the request body: ") + error->message);
    g_error_free(error);
  } else if (core) {
    GBytes* body = g_memory_output_stream_steal_as_bytes(p->sink);
    dispatch(*core, p->req, p->label, p->path, body);
    g_bytes_unref(body);
  }
  g_object_unref(p->sink);
  g_object_unref(p->req);
}

}  // namespace

std::string view_origin(WebKitWebView* view) {
  const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
  std::string u = uri ? uri : "";
  return is_app_url(u) ? "brenvik://app" : u;
}

void Core::handle_scheme(WebKitURISchemeRequest* req) {
  std::string uri = webkit_uri_scheme_request_get_uri(req);
  const char* path_c = webkit_uri_scheme_request_get_path(req);
  std::string path = path_c ? path_c : "/";
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(req);
  WindowRec* w = view ? find_view(view) : nullptr;
  if (!w || !is_app_url(uri)) {
    refuse(req, 403, "request refused");
    return;
  }
  bool bridge = path.rfind(kBridgePrefix, 0) == 0;
  bool shell_op = path.rfind(kShellPrefix, 0) == 0;
  if (!bridge && !shell_op) {
    AssetResponse a = assets ? assets(path) : AssetResponse{500, "text/plain", {}, {}};
    if (!assets) {
      std::string t = "asset not found: " + path;
      a.body.assign(t.begin(), t.end());
    }
    std::vector<std::pair<std::string, std::string>> extra;
    if (!a.csp.empty()) extra.emplace_back("Content-Security-Policy", a.csp);
    auto* v = new Bytes(std::move(a.body));
    respond(req, a.status, a.content_type.empty() ? "application/octet-stream" : a.content_type, extra,
            g_bytes_new_with_free_func(v->data(), v->size(), free_bytes_vector, v));
    return;
  }
  // Commands come only from our own pages: the view must show the app origin,
  // and a browser-sent Origin must be ours.
  const char* method = webkit_uri_scheme_request_get_http_method(req);
  if (!method || std::strcmp(method, "POST") != 0) {
    refuse(req, 405, "commands must be POST requests");
    return;
  }
  if (view_origin(view) != "brenvik://app") {
    refuse(req, 403, "request refused: foreign origin");
    return;
  }
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(req)) {
    const char* origin = soup_message_headers_get_one(h, "Origin");
    if (origin && std::strcmp(origin, "brenvik://app") != 0) {
      refuse(req, 403, "request refused: foreign origin");
      return;
    }
  }
  GInputStream* in = webkit_uri_scheme_request_get_http_body(req);
  if (!in) {
    dispatch(*this, req, w->label, path, nullptr);
    return;
  }
  auto* p = new Pending{shared_from_this(), gref(req), w->label, path,
                        G_MEMORY_OUTPUT_STREAM(g_memory_output_stream_new_resizable())};
  g_output_stream_splice_async(G_OUTPUT_STREAM(p->sink), in,
                               static_cast<GOutputStreamSpliceFlags>(G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE |
                                                                     G_OUTPUT_STREAM_SPLICE_CLOSE_TARGET),
                               G_PRIORITY_DEFAULT, nullptr, on_body_read, p);
  g_object_unref(in);
}

namespace {
void on_scheme_request(WebKitURISchemeRequest* req, gpointer data) {
  static_cast<Core*>(data)->handle_scheme(req);
}

}  // namespace

Result<void> init_web_context(Core& core) {
  WebKitWebContext* ctx = webkit_web_context_new_ephemeral();
  if (!ctx) return err("cannot create the web context");
  core.web_context = ctx;
  webkit_web_context_set_cache_model(ctx, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  std::string problem;
  core.webext_dir = locate_webext_dir(problem);
  if (!core.webext_dir.empty()) {
    webkit_web_context_set_web_extensions_directory(ctx, core.webext_dir.c_str());
  } else if (core.fast_path) {
    std::fprintf(stderr, "[shell] no web-process extension (%s): raw answers take the slow path\n",
                 problem.c_str());
  }
  webkit_web_context_register_uri_scheme(ctx, "brenvik", on_scheme_request, &core, nullptr);
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(ctx);
  webkit_security_manager_register_uri_scheme_as_secure(sm, "brenvik");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, "brenvik");
  return ok();
}

}  // namespace detail
// ---------------------------------------------------------------- releasing kept buffers

Result<void> Window::release_page_buffers() const {
  auto core = core_;
  std::string label = label_;
  return core->on_ui_wait<Result<void>>([core, label]() -> Result<void> {
    detail::WindowRec* w = core->find(label);
    if (!w || w->destroying) return Error{detail::no_window(label)};
    if (!w->view) return ok();
    webkit_web_view_send_message_to_page(w->view, webkit_user_message_new("brenvik.raw.release", nullptr),
                                         nullptr, nullptr, nullptr);
    return ok();
  });
}

}  // namespace brenvik::shell
