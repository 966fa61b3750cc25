/*
 * Performs a blocking GET through libsoup, follows redirects itself and streams the body to the
 * caller's handlers. One deadline thread covers the whole exchange, all hops and the body
 * included, and ends it through the cancellable that sends and reads share. Failures come back as
 * an HttpError whose kind names the stage, while an HTTP error status is an ordinary response. The
 * late-loaded library must be there before the first soup call, so it is loaded first.
 */
#include "update/http.h"

#include <libsoup/soup.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/late_library.h"

namespace brenvik::update {
namespace {

// Cancels the request when its deadline passes; ends with the request, inside the
// lifetime of the cancellable it is given.
class Deadline {
 public:
  Deadline(GCancellable* cancel, std::chrono::milliseconds timeout) : cancel_(cancel) {
    // The end time is computed by the caller, before the thread starts, so a slow thread start
    // does not lengthen the time-out. The steady clock keeps it independent of changes to the
    // system time.
    thread_ = std::thread([this, until = std::chrono::steady_clock::now() + timeout] {
      std::unique_lock lock(mu_);
      // False only when the time is up and done_ is still unset; a spurious wake-up goes on
      // waiting. fired_ is set before the cancel, so a send or read that fails because of it finds
      // fired() true.
      if (!cv_.wait_until(lock, until, [this] { return done_; })) {
        fired_ = true;
        g_cancellable_cancel(cancel_);
      }
    });
  }
  // Setting done_ under the mutex keeps the thread from missing the wake-up. The join makes sure
  // it no longer uses the cancellable once this returns, and a request that ends early does not
  // wait for the deadline.
  ~Deadline() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  bool fired() {
    std::lock_guard lock(mu_);
    return fired_;
  }

 private:
  // Not owned: the cancellable must outlive this object.
  GCancellable* cancel_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  bool fired_ = false;
  std::thread thread_;
};

std::string message_of(const GError* e) { return e ? e->message : "unknown error"; }

// Accepts decimal digits only: a sign, a space or an empty value gives nothing.
std::optional<std::uint64_t> parse_length(const char* v) {
  if (!v || !*v) return std::nullopt;
  std::uint64_t n = 0;
  for (const char* p = v; *p; ++p) {
    if (*p < '0' || *p > '9') return std::nullopt;
    std::uint64_t d = std::uint64_t(*p - '0');
    // Tests for overflow before multiplying. With n at 1844674407370955161, a digit of 5 still
    // fits and gives the largest 64-bit value, while a 6 is refused.
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

// Other 3xx codes, such as 300 and 304, are ordinary answers.
bool is_redirect(guint status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

// A client error is described by its cause alone. The other kinds give the stage and the URL;
// their cause stays in its own field and is not part of this text.
std::string HttpError::text() const {
  if (kind == Kind::Client) return cause;
  const char* what = kind == Kind::Send       ? "error sending request"
                     : kind == Kind::Redirect ? "error following redirect"
                                              : "request or response body error";
  std::string out = what;
  if (!url.empty()) out += " for url (" + url + ")";
  return out;
}

// Either handler may be empty. If one returns false the transfer stops and the result is still a
// response, not an error, so a caller that stops early has to remember that it did.
std::variant<HttpResponse, HttpError> http_get(const HttpRequest& request, const HttpHeadHandler& on_head,
                                               const HttpChunkHandler& on_chunk) {
  auto error = [&](HttpError::Kind kind, std::string url, std::string cause, bool timed_out = false) {
    return HttpError{kind, std::move(url), std::move(cause), timed_out};
  };
  if (auto r = load_late_library(kHttpLibrary); !r) return error(HttpError::Kind::Client, {}, r.error());

  // Zero turns off soup's own time-outs, which leaves the Deadline below as the only limit.
  g_autoptr(SoupSession) session =
      soup_session_new_with_options("user-agent", request.user_agent.c_str(), "timeout", 0u, "idle-timeout", 0u, nullptr);
  if (!request.ca_file.empty()) {
    g_autoptr(GError) e = nullptr;
    // The database holds the authorities from this file, and the session then checks servers
    // against it instead of the system's default.
    g_autoptr(GTlsDatabase) db = g_tls_file_database_new(request.ca_file.c_str(), &e);
    if (!db) return error(HttpError::Kind::Client, {}, "cannot load " + request.ca_file + ": " + message_of(e));
    soup_session_set_tls_database(session, db);
  }

  g_autoptr(GCancellable) cancel = g_cancellable_new();
  // Declared after the cancellable, so it is destroyed, and its thread joined, before the
  // cancellable is released. Being outside the loop, it is not restarted by a redirect.
  Deadline deadline(cancel, request.timeout);

  std::string current = request.url;
  // hops counts the redirects already followed. With max_redirects at 2, the redirects met at hops
  // 0 and 1 are followed and the third is an error.
  for (int hops = 0;; ++hops) {
    g_autoptr(SoupMessage) msg = soup_message_new("GET", current.c_str());
    if (!msg) return error(HttpError::Kind::Send, current, "not an http(s) URL");
    // Soup must not follow redirects by itself, or the limit and the scheme check below would be
    // bypassed.
    soup_message_add_flags(msg, SOUP_MESSAGE_NO_REDIRECT);
    SoupMessageHeaders* hdrs = soup_message_get_request_headers(msg);
    for (const auto& [k, v] : request.headers) soup_message_headers_replace(hdrs, k.c_str(), v.c_str());

    g_autoptr(GError) e = nullptr;
    g_autoptr(GInputStream) in = soup_session_send(session, msg, cancel, &e);
    if (!in) return error(HttpError::Kind::Send, current, message_of(e), deadline.fired());
    guint status = soup_message_get_status(msg);
    SoupMessageHeaders* reply = soup_message_get_response_headers(msg);

    if (is_redirect(status)) {
      const char* location = soup_message_headers_get_one(reply, "Location");
      (void)g_input_stream_close(in, nullptr, nullptr);
      if (location) {
        if (hops >= request.max_redirects) {
          return error(HttpError::Kind::Redirect, current, "too many redirects");
        }
        g_autoptr(GError) ue = nullptr;
        // Location may be relative, so it is resolved against the URI just requested: "/b" stays
        // on the same host.
        g_autoptr(GUri) next =
            g_uri_parse_relative(soup_message_get_uri(msg), location, GUriFlags(SOUP_HTTP_URI_FLAGS), &ue);
        if (!next) return error(HttpError::Kind::Redirect, current, message_of(ue));
        g_autofree char* s = g_uri_to_string(next);
        std::string target = s;
        bool https = g_ascii_strcasecmp(g_uri_get_scheme(next), "https") == 0;
        bool http = https || g_ascii_strcasecmp(g_uri_get_scheme(next), "http") == 0;
        // Only http and https targets are followed, and with https_only a step to plain http is
        // refused.
        if (!http || (request.https_only && !https)) {
          return error(HttpError::Kind::Redirect, current, "refused redirect to " + target);
        }
        current = target;
        continue;
      }
      // A redirect status without a target is an ordinary answer.
    }

    HttpResponse response;
    response.status = int(status);
    response.url = current;
    // Empty when the header is missing or malformed; the check for a short body is then skipped.
    response.content_length = parse_length(soup_message_headers_get_one(reply, "Content-Length"));
    const char* coding = soup_message_headers_get_one(reply, "Content-Encoding");
    // Decoded bodies have another length than the announced one.
    const bool identity = !coding || g_ascii_strcasecmp(coding, "identity") == 0;
    // Called once, for the final answer: redirects that are followed never get here. The status
    // and length are known, but no body has been read yet.
    if (on_head && !on_head(response)) {
      (void)g_input_stream_close(in, nullptr, nullptr);
      return response;
    }
    std::vector<std::uint8_t> buf(64 * 1024);
    std::uint64_t received = 0;
    for (;;) {
      g_autoptr(GError) re = nullptr;
      gssize n = g_input_stream_read(in, buf.data(), buf.size(), cancel, &re);
      if (n < 0) return error(HttpError::Kind::Body, current, message_of(re), deadline.fired());
      // Zero is the end of the stream. If 1000 bytes were announced and 600 arrived, the result is
      // a body error.
      if (n == 0) {
        // A connection closed before the announced length is a broken body, not an end.
        if (identity && response.content_length && received < *response.content_length) {
          return error(HttpError::Kind::Body, current, "the body ended early");
        }
        break;
      }
      received += std::uint64_t(n);
      // The count is updated first, but a stop by the handler leaves the loop without the check
      // for a short body.
      if (on_chunk && !on_chunk(buf.data(), std::size_t(n))) break;
    }
    (void)g_input_stream_close(in, nullptr, nullptr);
    return response;
  }
}

// Gives the code and its phrase, such as "404 Not Found". A code not in the table, such as 599,
// keeps its number and gets a placeholder phrase.
std::string http_status_text(int code) {
  static const std::pair<int, const char*> phrases[] = {
      {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {103, "Early Hints"},
      {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non Authoritative Information"},
      {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"},
      {208, "Already Reported"}, {226, "IM Used"}, {300, "Multiple Choices"}, {301, "Moved Permanently"},
      {302, "Found"}, {303, "See Other"}, {304, "Not Modified"}, {305, "Use Proxy"},
      {307, "Temporary Redirect"}, {308, "Permanent Redirect"}, {400, "Bad Request"}, {401, "Unauthorized"},
      {402, "Payment Required"}, {403, "Forbidden"}, {404, "Not Found"}, {405, "Method Not Allowed"},
      {406, "Not Acceptable"}, {407, "Proxy Authentication Required"}, {408, "Request Timeout"},
      {409, "Conflict"}, {410, "Gone"}, {411, "Length Required"}, {412, "Precondition Failed"},
      {413, "Payload Too Large"}, {414, "URI Too Long"}, {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"}, {417, "Expectation Failed"}, {418, "I'm a teapot"},
      {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"}, {424, "Failed Dependency"},
      {425, "Too Early"}, {426, "Upgrade Required"}, {428, "Precondition Required"}, {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
      {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
      {510, "Not Extended"}, {511, "Network Authentication Required"},
  };
  std::string out = std::to_string(code) + " ";
  for (const auto& [c, phrase] : phrases)
    if (c == code) return out + phrase;
  return out + "<unknown status code>";
}

}  // namespace brenvik::update
