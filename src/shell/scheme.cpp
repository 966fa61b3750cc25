// The "brenvik" URI scheme on the one origin brenvik://app: page assets, the
// command bridge and the built-in page operations, and the web context it lives in.
#include <libsoup/soup.h>

#include <charconv>
#include <cstdio>
#include <cstring>

#include "base/ascii.h"
#include "base/late_library.h"
#include "shell/answer.h"
#include "shell/core.h"
#include "shell/internal.h"
#include "shell/webext_dir.h"

namespace brenvik::shell::detail {
namespace {

// Answers what pages request under the app's scheme. init_web_context loads the engine, creates
// the context and registers on_scheme_request, which leads to handle_scheme. That refuses unknown
// views, serves assets at once, and for bridge and shell paths checks method and origin before it
// starts reading the body. A Pending record carries the label and path to on_body_read, which
// passes the body to dispatch, where it is parsed and goes to the core's invoke or to
// run_page_operation. Refusals before dispatch answer the request directly; from dispatch on,
// answers go through a Responder.
std::string unescape(const std::string& s) {
  g_autofree gchar* u = g_uri_unescape_string(s.c_str(), nullptr);
  if (!u) return s;
  return u;
}

// A command whose body is still being read.
struct Pending {
  // Weak, so a body still being read does not keep the core alive; on_body_read locks it and stops
  // if it is gone.
  std::weak_ptr<Core> core;
  WebKitURISchemeRequest* req;  // a reference, dropped once the body is in
  std::string label;
  std::string path;
  GMemoryOutputStream* sink;    // owned
};

// The band size a page asked for (X-Brenvik-Bands: decimal bytes), or 0 for
// whole answers: anything else, or a size out of range, is taken as no ask.
std::uint64_t band_bytes(const Headers& headers) {
  auto it = headers.find("x-brenvik-bands");
  if (it == headers.end()) return 0;
  const std::string& v = it->second;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  // The whole value must be digits: "64k" parses as 64 but stops at the k, so it counts as no ask.
  // An empty or overflowing value sets ec.
  if (ec != std::errc{} || end != v.data() + v.size()) return 0;
  return n >= kMinBand && n <= kMaxBand ? n : 0;
}

// A null body counts as an empty one. The content type decides the parsed form: octet-stream stays
// raw bytes even when empty, any other empty body becomes JSON null, and the rest must parse as
// JSON.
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
  // A path that is not a bridge path is taken to start with kShellPrefix; handle_scheme has
  // checked that before it gets here.
  std::string name = unescape(path.substr(std::strlen(bridge ? kBridgePrefix : kShellPrefix)));

  // Only bridge commands reuse; the slot is the command, so two commands never share one.
  const bool reuse = bridge && headers.count("x-brenvik-reuse") && headers["x-brenvik-reuse"] == "1";
  const std::uint64_t band = bridge ? band_bytes(headers) : 0;
  // Made before the body is parsed, so a malformed body is also answered through it. Asking for
  // bands fills the slot name just as asking for reuse does; with neither it stays empty.
  Responder responder = page_responder(core, req, name, reuse || band ? name : "", band);

  Body parsed;
  std::map<std::string, std::vector<std::string>> repeated;
  std::string type = headers.count("content-type") ? ascii_lowercase(headers["content-type"]) : "";
  // Only the start is compared, so parameters after the media type do not matter.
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

  // An exception becomes the call's error answer. If the command had already answered before
  // throwing, the responder ignores this second answer.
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
    // Page operations take JSON only: a raw body reaches them as null.
    const Json& args = std::holds_alternative<Json>(parsed) ? std::get<Json>(parsed) : Json();
    run_page_operation(core, label, name, args, responder);
  } catch (const std::exception& e) {
    responder.error(e.what());
  }
}

void on_body_read(GObject* source, GAsyncResult* res, gpointer data) {
  // Ownership of the record, the request reference and the stream is taken first, so each return
  // below releases them. A responder made in dispatch holds its own reference to the request.
  std::unique_ptr<Pending> p(static_cast<Pending*>(data));
  g_autoptr(WebKitURISchemeRequest) req = p->req;
  g_autoptr(GMemoryOutputStream) sink = p->sink;
  g_autoptr(GError) error = nullptr;
  g_output_stream_splice_finish(G_OUTPUT_STREAM(source), res, &error);
  auto core = p->core.lock();
  if (!core) return;
  if (error) {
    refuse(req, 400, std::string("cannot read the request body: ") + error->message);
    return;
  }
  // The stream must be closed before its bytes can be stolen; the close-target flag of the splice
  // has seen to that.
  g_autoptr(GBytes) body = g_memory_output_stream_steal_as_bytes(sink);
  dispatch(*core, req, p->label, p->path, body);
}

void on_scheme_request(WebKitURISchemeRequest* req, gpointer data) {
  static_cast<Core*>(data)->handle_scheme(req);
}

}  // namespace

// Any URL of the app collapses to the bare origin, while other URLs come back whole. A missing
// view or URI gives an empty string, which cannot equal the app origin.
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
  // The view must belong to a window we know, because the label passed along with a command comes
  // from that window's record.
  if (!w || !is_app_url(uri)) {
    refuse(req, 403, "request refused");
    return;
  }
  bool bridge = path.rfind(kBridgePrefix, 0) == 0;
  bool shell_op = path.rfind(kShellPrefix, 0) == 0;
  if (!bridge && !shell_op) {
    // With no asset source set, the page gets status 500 and a text naming the path.
    AssetResponse a = assets ? assets(path) : AssetResponse{500, "text/plain", {}, {}};
    if (!assets) {
      std::string t = "asset not found: " + path;
      a.body.assign(t.begin(), t.end());
    }
    ExtraHeaders extra;
    if (!a.csp.empty()) extra.emplace_back("Content-Security-Policy", a.csp);
    respond(req, a.status, a.content_type.empty() ? "application/octet-stream" : a.content_type, extra,
            bytes_of(std::move(a.body)));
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
  g_autoptr(GInputStream) in = webkit_uri_scheme_request_get_http_body(req);
  // A request without a body stream is dispatched at once, within this call.
  if (!in) {
    dispatch(*this, req, w->label, path, nullptr);
    return;
  }
  // The record belongs to on_body_read from here on. It holds copies of the label and path and its
  // own request reference, so the window record is not needed while the body is read.
  auto* p = new Pending{shared_from_this(), g_object_ref(req), w->label, path,
                        G_MEMORY_OUTPUT_STREAM(g_memory_output_stream_new_resizable())};
  g_output_stream_splice_async(G_OUTPUT_STREAM(p->sink), in,
                               static_cast<GOutputStreamSpliceFlags>(G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE |
                                                                     G_OUTPUT_STREAM_SPLICE_CLOSE_TARGET),
                               G_PRIORITY_DEFAULT, nullptr, on_body_read, p);
}

Result<void> init_web_context(Core& core) {
  // Nothing called into the engine before: every call needs a view or this context.
  if (auto r = load_late_library(kEngineLibrary); !r) return err("cannot load the page engine: " + r.error());
  WebKitWebContext* ctx = webkit_web_context_new_ephemeral();
  if (!ctx) return err("cannot create the web context");
  core.web_context = ctx;
  webkit_web_context_set_cache_model(ctx, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  std::string problem;
  core.webext_dir = locate_webext_dir(problem);
  if (!core.webext_dir.empty()) {
    // Must be set before the context loads anything, since web processes look for extensions when
    // they start.
    webkit_web_context_set_web_extensions_directory(ctx, core.webext_dir.c_str());
  } else if (core.fast_path) {
    std::fprintf(stderr, "[shell] no web-process extension (%s): raw answers take the slow path\n",
                 problem.c_str());
  }
  // The core is passed as a plain pointer with no destroy callback, so it must outlive the
  // requests of this context.
  webkit_web_context_register_uri_scheme(ctx, "brenvik", on_scheme_request, &core, nullptr);
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(ctx);
  webkit_security_manager_register_uri_scheme_as_secure(sm, "brenvik");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, "brenvik");
  return ok();
}

}  // namespace brenvik::shell::detail
