#pragma once
// The updater's HTTP client: one GET at a time over TLS, with a deadline on the whole
// request (connecting, redirects, headers and body), redirects followed by hand, and
// the body handed over chunk by chunk. Blocking: call it on a worker of the async
// runtime or on a thread of its own, never on the UI thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace brenvik::update {

struct HttpRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string user_agent;
  std::chrono::milliseconds timeout{20000};  // the whole request
  std::string ca_file;                        // trust only these roots; "" for the system's
  bool https_only = false;                    // also for every redirect target
  int max_redirects = 10;
};

struct HttpResponse {
  int status = 0;
  std::string url;  // after redirects
  // Content-Length when it is an unsigned decimal number.
  std::optional<std::uint64_t> content_length;
};

struct HttpError {
  enum class Kind {
    Client,    // the client could not be set up (text: the cause alone)
    Send,      // no answer: connection, TLS, time-out before the headers
    Redirect,  // a redirect that cannot be followed
    Body,      // reading the body failed, its time-out included
  };
  Kind kind = Kind::Send;
  std::string url;    // the URL being asked when it failed
  std::string cause;  // the underlying text, for diagnostics
  bool timed_out = false;

  // "error sending request for url (https://…)" and the like; for Client the cause.
  std::string text() const;
};

// Headers arrived: answer false to skip the body. A chunk: answer false to stop.
using HttpHeadHandler = std::function<bool(const HttpResponse&)>;
using HttpChunkHandler = std::function<bool(const std::uint8_t* data, std::size_t size)>;

std::variant<HttpResponse, HttpError> http_get(const HttpRequest& request, const HttpHeadHandler& on_head,
                                               const HttpChunkHandler& on_chunk);

// "404 Not Found"; "599 <unknown status code>" for a code without a standard phrase.
std::string http_status_text(int code);

}  // namespace brenvik::update
