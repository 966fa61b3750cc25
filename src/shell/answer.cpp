// Answers to the pages: JSON, errors and raw bytes, the large ones handed to our
// web-process extension as a memory file instead of streamed through the scheme.
#include "shell/answer.h"

#include <gio/gunixfdlist.h>
#include <libsoup/soup.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "shell/core.h"
#include "shell/internal.h"
#include "shell/window.h"

namespace brenvik::shell {
namespace detail {

// Turns a finished command's Answer into the reply to its scheme request. finish_answer chooses
// the route by kind: text and small raw bytes become the response body, while large raw bytes go
// into a shared buffer whose descriptor is sent to the page's web process in a user message.
// on_raw_reply then finishes the request, either with an empty body that names the buffer's id or,
// if the message was not taken, with the bytes themselves. The X-Brenvik-Answer header tells the
// page which form it got. Body references are passed along until respond drops them.
GBytes* bytes_of(Bytes bytes) {
  auto* v = new Bytes(std::move(bytes));
  return g_bytes_new_with_free_func(v->data(), v->size(), [](gpointer p) { delete static_cast<Bytes*>(p); }, v);
}

// Takes over body_ref: the autoptr drops it on return, while the stream holds its own reference
// for as long as WebKit still reads.
void respond(WebKitURISchemeRequest* req, int status, const std::string& content_type, const ExtraHeaders& extra,
             GBytes* body_ref) {
  g_autoptr(GBytes) body = body_ref;
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(body);
  g_autoptr(WebKitURISchemeResponse) resp =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_status(resp, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(resp, content_type.c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Once custom headers are set the page sees only these: repeat the type here.
  soup_message_headers_append(h, "Content-Type", content_type.c_str());
  for (const auto& [k, v] : extra) soup_message_headers_append(h, k.c_str(), v.c_str());
  // The response takes ownership of h, so it must not be freed or used after this call.
  webkit_uri_scheme_response_set_http_headers(resp, h);
  webkit_uri_scheme_request_finish_with_response(req, resp);
}

namespace {

GBytes* bytes_of_string(const std::string& s) { return bytes_of(Bytes(s.begin(), s.end())); }

// Status is 200 for each kind sent through here, a command's error included; the page tells them
// apart by X-Brenvik-Answer.
void respond_answer_kind(WebKitURISchemeRequest* req, const char* kind, const std::string& type, GBytes* body,
                         ExtraHeaders extra = {}) {
  extra.emplace_back("X-Brenvik-Answer", kind);
  extra.emplace_back("Cache-Control", "no-store");
  respond(req, 200, type, extra, body);
}

void respond_buffer_body(WebKitURISchemeRequest* req, SharedBuffer buf) {
  // The body reads straight from the mapping, which the GBytes keeps alive.
  auto* keep = new SharedBuffer(buf);
  GBytes* b = g_bytes_new_with_free_func(buf.data(), buf.size(),
                                         [](gpointer p) { delete static_cast<SharedBuffer*>(p); }, keep);
  respond_answer_kind(req, "raw", "application/octet-stream", b);
}

// Carries one answer across the asynchronous message: finish_answer allocates it and on_raw_reply
// deletes it. buf stays here so that the bytes are still at hand for the fallback.
struct RawSend {
  WebKitURISchemeRequest* req;  // a reference, dropped with the reply
  SharedBuffer buf;
  std::uint64_t id;
};

void on_raw_reply(GObject* source, GAsyncResult* res, gpointer data) {
  std::unique_ptr<RawSend> send(static_cast<RawSend*>(data));
  // Adopts the reference taken in finish_answer without adding one; it is dropped after the
  // request has been finished below.
  g_autoptr(WebKitURISchemeRequest) req = send->req;
  g_autoptr(GError) error = nullptr;
  g_autoptr(WebKitUserMessage) reply =
      webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), res, &error);
  // A failed send gives a null reply, and a reply by another name counts as a refusal too; both
  // lead to the fallback.
  bool ok = reply && std::strcmp(webkit_user_message_get_name(reply), "brenvik.raw.ok") == 0;
  if (std::getenv("BRENVIK_DEBUG")) {
    std::fprintf(stderr, "[brenvik] raw answer of %zu bytes %s\n", send->buf.size(),
                 ok ? "through the web-process extension" : "through the scheme: the extension did not take it");
  }
  if (ok) {
    respond_answer_kind(req, "shared", "application/octet-stream", g_bytes_new(nullptr, 0),
                        {{"X-Brenvik-Raw-Id", std::to_string(send->id)}});
  } else {
    // No extension in this page (or it failed): the slow path still delivers.
    respond_buffer_body(req, send->buf);
  }
}

}  // namespace

void refuse(WebKitURISchemeRequest* req, int status, const std::string& text) {
  respond(req, status, "text/plain; charset=utf-8", {{"X-Brenvik-Answer", "error"}}, bytes_of_string(text));
}

void finish_answer(Core& core, WebKitURISchemeRequest* req, Answer a) {
  switch (a.kind) {
    case Answer::Kind::Json:
      respond_answer_kind(req, "json", "application/json", bytes_of_string(a.text));
      return;
    case Answer::Kind::Error:
      respond_answer_kind(req, "error", "text/plain; charset=utf-8", bytes_of_string(a.text));
      return;
    case Answer::Kind::Raw: {
      if (core.fast_path && a.bytes.size() >= core.fast_path_min) {
        auto buf = SharedBuffer::copy_of(a.bytes.data(), a.bytes.size());
        if (buf) {
          // The fields follow Answer's order: kind, text, bytes, buffer, slot, band. Assigning
          // over a also drops the original bytes, so the large answer is not held twice while the
          // message is under way.
          a = Answer{Answer::Kind::Shared, {}, {}, *buf, std::move(a.slot), a.band};
          break;
        }
      }
      // Reached by answers below the limit, with the fast path off, or when the shared copy could
      // not be made.
      respond_answer_kind(req, "raw", "application/octet-stream", bytes_of(std::move(a.bytes)));
      return;
    }
    case Answer::Kind::Shared:
      break;
  }
  // Shared: hand the memfd to our web-process extension, which makes the
  // page's ArrayBuffer; the scheme answer then only names it.
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(req);
  // Tested again because a command may answer with Shared directly, without passing the checks of
  // the Raw case.
  if (!core.fast_path || !view || a.buffer.size() < core.fast_path_min) {
    respond_buffer_body(req, a.buffer);
    return;
  }
  std::uint64_t id = core.next_raw_id.fetch_add(1);
  g_autoptr(GUnixFDList) fds = g_unix_fd_list_new();
  // The list duplicates the descriptor, so a.buffer keeps its own; a negative index means the
  // duplication failed.
  int index = g_unix_fd_list_append(fds, a.buffer.fd(), nullptr);
  if (index < 0) {
    respond_buffer_body(req, a.buffer);
    return;
  }
  // The casts matter: g_variant_new reads varargs, and each "t" takes 64 bits. "h" is the index
  // into fds, not the descriptor itself.
  GVariant* params = g_variant_new("(tstth)", static_cast<guint64>(id), a.slot.c_str(),
                                   static_cast<guint64>(a.buffer.size()), static_cast<guint64>(a.band), index);
  WebKitUserMessage* msg = webkit_user_message_new_with_fd_list(kRawMessage, params, fds);
  // The reply comes after this function has returned, so the request needs a reference of its own
  // until then.
  auto* send = new RawSend{g_object_ref(req), a.buffer, id};
  webkit_web_view_send_message_to_page(view, msg, nullptr, on_raw_reply, send);
}

}  // namespace detail

Result<void> Window::release_page_buffers() const {
  auto core = core_;
  std::string label = label_;
  return core->on_ui_wait<Result<void>>([core, label]() -> Result<void> {
    detail::WindowRec* w = core->find(label);
    if (!w || w->destroying) return Error{detail::no_window(label)};
    // Without a view there is no page that could hold buffers, so this counts as success.
    if (!w->view) return ok();
    // Sent without a callback: success means the message is on its way, not that the page has
    // acted on it.
    webkit_web_view_send_message_to_page(w->view, webkit_user_message_new("brenvik.raw.release", nullptr),
                                         nullptr, nullptr, nullptr);
    return ok();
  });
}

}  // namespace brenvik::shell
