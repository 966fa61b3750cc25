// The updater's HTTP client against a small local server: deadlines over the whole
// request, redirects by hand, Content-Length and broken bodies.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "update/http.h"

using namespace brenvik::update;
using namespace std::chrono_literals;

namespace {

// One scripted answer per path; every connection is closed after its answer.
class Server {
 public:
  using Script = std::function<void(int fd)>;

  // Port 0, left by the zeroed address, lets the kernel pick a free one, and getsockname reads it
  // back for url(). Listening starts before the thread does, so a client may connect as soon as
  // the constructor returns.
  Server() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    listen(fd_, 16);
    thread_ = std::thread([this] { loop(); });
  }
  // The order matters: loop() appends to workers_, so its thread must have ended before the list
  // is walked, and the listening socket is closed only when nothing polls it. A script that waits
  // has to watch stopping(), or its join would never return.
  ~Server() {
    stop_ = true;
    thread_.join();
    for (auto& t : workers_) t.join();
    close(fd_);
  }
  // Workers read the map without a lock, so all scripts must be registered before the first
  // request.
  void on(const std::string& path, Script s) { scripts_[path] = std::move(s); }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  bool stopping() const { return stop_; }

  // The `!` uses write's result, which keeps GCC's unused-result warning quiet where a plain cast
  // to void would not.
  static void send_all(int fd, const std::string& s) { (void)!write(fd, s.data(), s.size()); }

 private:
  void loop() {
    while (!stop_) {
      // Waking every 50 ms bounds how long the destructor waits for stop_ to be noticed.
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      // A thread per connection keeps a stalled script such as /silent from holding up the next
      // request.
      workers_.emplace_back([this, c] { serve(c); });
    }
  }
  void serve(int c) {
    std::string head;
    char buf[4096];
    // The head may arrive in several reads, so it is gathered until the blank line that ends it or
    // until the client hangs up.
    while (head.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = read(c, buf, sizeof buf);
      if (n <= 0) break;
      head.append(buf, std::size_t(n));
    }
    auto sp = head.find(' ');
    // Takes what lies between the first two spaces. In "GET /ok HTTP/1.1" they are at 3 and 7,
    // which gives 7 - 3 - 1 = 3 characters from 4: "/ok". A connection closed without a byte gives
    // an empty path.
    std::string path = head.substr(sp + 1, head.find(' ', sp + 1) - sp - 1);
    auto it = scripts_.find(path);
    // A path without a script is answered with 500, so a mistyped one shows up as a wrong status
    // and not as a hang.
    if (it != scripts_.end()) it->second(c);
    else send_all(c, "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    close(c);
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::map<std::string, Script> scripts_;
  std::thread thread_;
  std::vector<std::thread> workers_;
};

// `headers` must be empty or end in \r\n, because the Connection line is appended straight after
// it.
std::string reply(const std::string& status, const std::string& headers, const std::string& body) {
  return "HTTP/1.1 " + status + "\r\n" + headers + "Connection: close\r\n\r\n" + body;
}

// The body is kept beside the answer because it arrives through a callback, in as many pieces as
// the client reads.
struct Got {
  std::variant<HttpResponse, HttpError> answer;
  std::string body;
};

Got get(const std::string& url, std::chrono::milliseconds timeout = 5s, bool https_only = false) {
  HttpRequest req;
  req.url = url;
  req.timeout = timeout;
  req.https_only = https_only;
  req.user_agent = "Brenvik/test";
  Got g;
  g.answer = http_get(
      req, [](const HttpResponse&) { return true; },
      [&](const std::uint8_t* d, std::size_t n) {
        g.body.append(reinterpret_cast<const char*>(d), n);
        return true;
      });
  return g;
}

}  // namespace

TEST(HttpClient, AnswersStatusLengthAndBody) {
  Server s;
  s.on("/ok", [](int fd) { Server::send_all(fd, reply("200 OK", "Content-Length: 5\r\n", "hello")); });
  s.on("/nolength", [](int fd) { Server::send_all(fd, reply("200 OK", "", "abc")); });
  s.on("/missing", [](int fd) { Server::send_all(fd, reply("404 Not Found", "Content-Length: 0\r\n", "")); });
  // The two redirects cover both forms of Location: /r1 gives an absolute path, and /r2 gives
  // "ok", which resolves against /r2 to /ok.
  s.on("/r1", [](int fd) { Server::send_all(fd, reply("302 Found", "Location: /r2\r\nContent-Length: 0\r\n", "")); });
  s.on("/r2", [](int fd) { Server::send_all(fd, reply("308 Permanent Redirect", "Location: ok\r\nContent-Length: 0\r\n", "")); });

  auto g = get(s.url("/ok"));
  // The streamed cause is evaluated only when the assertion fails, that is, when the variant does
  // hold an error.
  ASSERT_TRUE(std::holds_alternative<HttpResponse>(g.answer)) << std::get<HttpError>(g.answer).cause;
  EXPECT_EQ(std::get<HttpResponse>(g.answer).status, 200);
  EXPECT_EQ(std::get<HttpResponse>(g.answer).content_length, 5u);
  EXPECT_EQ(g.body, "hello");

  g = get(s.url("/nolength"));
  ASSERT_TRUE(std::holds_alternative<HttpResponse>(g.answer));
  // Without a Content-Length the closing of the connection marks the end of the body.
  EXPECT_EQ(std::get<HttpResponse>(g.answer).content_length, std::nullopt);
  EXPECT_EQ(g.body, "abc");

  g = get(s.url("/missing"));
  ASSERT_TRUE(std::holds_alternative<HttpResponse>(g.answer));
  // An HTTP error status is still an answer, not an HttpError.
  EXPECT_EQ(std::get<HttpResponse>(g.answer).status, 404);

  g = get(s.url("/r1"));
  ASSERT_TRUE(std::holds_alternative<HttpResponse>(g.answer));
  EXPECT_EQ(std::get<HttpResponse>(g.answer).url, s.url("/ok"));
  EXPECT_EQ(g.body, "hello");
}

TEST(HttpClient, FailuresNameTheirKindAndUrl) {
  Server s;
  std::atomic<int> loops{0};
  s.on("/loop", [&](int fd) {
    ++loops;
    Server::send_all(fd, reply("302 Found", "Location: /loop\r\nContent-Length: 0\r\n", ""));
  });
  s.on("/short", [](int fd) { Server::send_all(fd, reply("200 OK", "Content-Length: 100\r\n", "only ten b")); });
  s.on("/silent", [&](int) {
    while (!s.stopping()) std::this_thread::sleep_for(10ms);
  });
  // A byte every 20 ms keeps each single read short, so a timeout per read would never fire. Only
  // a deadline over the whole request ends this answer, which would otherwise take about 20
  // seconds.
  s.on("/drip", [&](int fd) {
    Server::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n");
    for (int i = 0; i < 1000 && !s.stopping(); ++i) {
      Server::send_all(fd, "x");
      std::this_thread::sleep_for(20ms);
    }
  });
  s.on("/tohttp", [](int fd) {
    Server::send_all(fd, reply("301 Moved Permanently", "Location: http://127.0.0.1:1/x\r\nContent-Length: 0\r\n", ""));
  });

  // Falls back to a default error after a failed expectation, so the test carries on where
  // std::get would throw.
  auto error_of = [](const Got& g) {
    EXPECT_TRUE(std::holds_alternative<HttpError>(g.answer));
    return std::holds_alternative<HttpError>(g.answer) ? std::get<HttpError>(g.answer) : HttpError{};
  };

  HttpError e = error_of(get(s.url("/loop")));
  EXPECT_EQ(e.kind, HttpError::Kind::Redirect);
  EXPECT_EQ(e.text(), "error following redirect for url (" + s.url("/loop") + ")");
  EXPECT_EQ(loops.load(), 11);  // the first request and ten redirects

  // The answer promises 100 bytes and closes after 10.
  e = error_of(get(s.url("/short")));
  EXPECT_EQ(e.kind, HttpError::Kind::Body);
  EXPECT_EQ(e.text(), "request or response body error for url (" + s.url("/short") + ")");

  // The deadline covers waiting for the headers and reading the body alike.
  auto t0 = std::chrono::steady_clock::now();
  e = error_of(get(s.url("/silent"), 300ms));
  EXPECT_EQ(e.kind, HttpError::Kind::Send);
  EXPECT_TRUE(e.timed_out);
  EXPECT_EQ(e.text(), "error sending request for url (" + s.url("/silent") + ")");
  // Here the headers did arrive, so the same 300 ms deadline is reported as a Body error, where
  // /silent gave Send.
  e = error_of(get(s.url("/drip"), 300ms));
  EXPECT_EQ(e.kind, HttpError::Kind::Body);
  EXPECT_TRUE(e.timed_out);
  // The two deadlines add up to 0.6 s; the wide margin allows for a slow machine and still lies
  // far below the full length of /drip.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);

  // The first URL is plain http as well, yet the expected kind is Redirect, so here the flag bears
  // on the redirect's target. Had the client followed it to port 1, a refused connection would
  // have given Send.
  e = error_of(get(s.url("/tohttp"), 5s, true));
  EXPECT_EQ(e.kind, HttpError::Kind::Redirect);

  e = error_of(get("http://127.0.0.1:1/refused"));
  EXPECT_EQ(e.kind, HttpError::Kind::Send);
  // A refused connection shares its kind with the timeout above; only this flag tells them apart.
  EXPECT_FALSE(e.timed_out);
}

TEST(HttpClient, StatusTexts) {
  EXPECT_EQ(http_status_text(404), "404 Not Found");
  EXPECT_EQ(http_status_text(503), "503 Service Unavailable");
  EXPECT_EQ(http_status_text(599), "599 <unknown status code>");
}
