#pragma once
// The command bridge as the backend sees it: one request per page call, answered
// once through a Responder, and the asset seam that serves the pages.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"
#include "shell/types.h"

namespace brenvik::shell {

class AppHandle;
namespace detail {
class Core;
}

// Bytes in a sealed-size memfd mapping, shared by all copies of the handle.
// A raw answer made from one reaches the page with a single copy (inside the
// web process), so large frames (8 MB at 1080p, 33 MB at 4K) should be written
// straight into one. The page has its own copy as soon as the answer is
// delivered; a buffer may be refilled after its responder has answered
// (answers are copied out before the page's promise resolves).
class SharedBuffer {
 public:
  // A zero-filled buffer of `size` bytes; fails with the system's message.
  static Result<SharedBuffer> create(std::size_t size);
  // A buffer holding a copy of `bytes`.
  static Result<SharedBuffer> copy_of(const std::uint8_t* bytes, std::size_t size);
  // A read-only view of the first `size` bytes of the memory file `fd`, which the
  // caller keeps (the view holds a duplicate): an answer made of memory that is
  // in a file already, sent without a copy. Its data() must not be written.
  static Result<SharedBuffer> view_of_file(int fd, std::size_t size);

  std::uint8_t* data() const;
  std::size_t size() const;
  int fd() const;  // the memfd; owned by the buffer
  bool valid() const { return impl_ != nullptr; }
  // How many handles share the buffer; an answer still in flight holds one, so a
  // caller's own cached handle may be refilled only while this is 1.
  long use_count() const { return impl_.use_count(); }

  SharedBuffer() = default;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// The body a page sent: JSON (any value; normally an object of arguments) or
// raw bytes (an ArrayBuffer, a typed array or a Blob on the page side).
using Body = std::variant<Json, Bytes>;

struct Request {
  std::string name;    // the command name exactly as the page sent it
  Body body;
  Headers headers;     // lower-case names; values as sent (e.g. "x-path")
  std::string label;   // the calling window, taken from its webview, never from the page
  std::shared_ptr<detail::Core> core;
  // For each top-level argument whose value is an object: the keys that object gave
  // more than once, in the order of their repetition. The parsed body keeps only the
  // last value, so records that refuse a repeated key learn of it here.
  std::map<std::string, std::vector<std::string>> repeated_keys;

  // The application handle, reached through the calling window's application.
  AppHandle app() const;

  bool is_raw() const { return std::holds_alternative<Bytes>(body); }
  const Json& json() const;    // a null JSON value when the body is raw
  const Bytes& bytes() const;  // empty when the body is JSON
  std::optional<std::string> header(std::string_view lower_case_name) const;
};

// Parses a JSON request body; nullopt when it is not JSON. `repeated_keys` receives,
// per top-level key whose value is an object, the keys repeated inside it.
std::optional<Json> parse_request_body(std::string_view text,
                                       std::map<std::string, std::vector<std::string>>& repeated_keys);

// Answers one request exactly once, from any thread, now or later. Copies share
// the answer: the first answer wins, later ones are ignored. When the last copy
// is dropped unanswered the page's call rejects with
// "command {} was dropped without an answer", so no page waits for ever.
class Responder {
 public:
  void json(Json value) const;
  // A JSON answer already serialised (records whose key order matters, e.g. from
  // nlohmann::ordered_json). `serialized` must be valid JSON text.
  void json_text(std::string serialized) const;
  void raw(Bytes bytes) const;
  void raw(SharedBuffer buffer) const;  // the fast path for large answers
  // The page's promise rejects with exactly this text.
  void error(std::string message) const;

  // Helpers for a command body's result.
  void result(const Result<Json>& r) const {
    if (r.ok()) json(r.value()); else error(r.error());
  }
  void result(const Result<void>& r) const {
    if (r.ok()) json(nullptr); else error(r.error());
  }

  bool answered() const;

  // An answer as an in-process caller receives it (unit tests, the test build's
  // control socket): Value carries the serialised JSON value in `text`, Error the message.
  struct Reply {
    enum class Kind { Value, Raw, Error } kind = Kind::Value;
    std::string text;
    Bytes bytes;
  };
  // A responder that hands its one answer to `sink` on the answering thread instead
  // of a page; an unanswered one reports "command {command} was dropped without an
  // answer" to it.
  static Responder to_sink(std::string command, std::function<void(Reply)> sink);

  struct State;
  explicit Responder(std::shared_ptr<State> state) : state_(std::move(state)) {}

 private:
  std::shared_ptr<State> state_;
};

// Called on the UI thread for every application command a page sends. A name
// it does not route must be answered with command_not_found(request.name).
using InvokeHandler = std::function<void(Request, Responder)>;

// "Command {} not found"
std::string command_not_found(std::string_view name);

// One answer of the asset scheme for a page path ("/index.html", "/assets/x.js").
struct AssetResponse {
  int status = 200;
  std::string content_type;
  Bytes body;
  std::string csp;  // sent as Content-Security-Policy when not empty
};
using AssetResolver = std::function<AssetResponse(std::string_view path)>;

// The pages' access rules: may the window `label` use the built-in operation
// `op` (names in shell/operations.h), and may the page opener open `url`.
using CapabilityCheck = std::function<bool(std::string_view label, std::string_view op)>;
using UrlScope = std::function<bool(std::string_view url)>;

}  // namespace brenvik::shell
