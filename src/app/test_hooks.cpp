// Test-build seams: probe pages from a folder, and a control socket through which
// end-to-end tests call commands as a window would and read the events sent.
#include "app/test_hooks.h"

#if BRENVIK_TEST_HOOKS
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "context/assets.h"
#include "context/context.h"
#include "base/diag.h"
#include "base/ascii.h"
#include "base/unique_fd.h"
#include "app/dispatch.h"
#include "app/run.h"

namespace brenvik::test_hooks {
namespace fs = std::filesystem;
using shell::Json;

namespace {

// Maps a request path to a file under the folder; nullopt tells the caller to fall back to the
// embedded assets. "/" becomes "index.html", and "/a/../b.html" becomes "b.html".
std::optional<shell::AssetResponse> probe_page(const fs::path& dir, std::string_view request_path) {
  std::string rel = percent_decode(request_path);
  while (!rel.empty() && rel.front() == '/') rel.erase(rel.begin());
  if (rel.empty()) rel = "index.html";
  fs::path p = fs::path(rel).lexically_normal();
  // Normalising first moves any surplus ".." to the front, so testing the first element is enough:
  // "a/../../b" turns into "../b" and is refused.
  if (p.empty() || p.is_absolute() || *p.begin() == "..") return std::nullopt;
  std::error_code ec;
  if (!fs::is_regular_file(dir / p, ec)) return std::nullopt;
  std::ifstream in(dir / p, std::ios::binary);
  shell::Bytes body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  shell::AssetResponse a;
  a.content_type = asset_content_type("/" + p.string(), body);
  // A prefix test, so a type with parameters such as "text/html; charset=utf-8" also gets the
  // policy.
  if (a.content_type.rfind("text/html", 0) == 0) a.csp = content_security_policy();
  a.body = std::move(body);
  return a;
}

// Events gathered by the emit observer until a client asks for them. The observer and the
// connection threads both reach the list, so it is touched under the mutex.
struct Recorder {
  std::mutex mu;
  Json events = Json::array();
};

Recorder& recorder() {
  static Recorder r;
  return r;
}

// Shared by all connections, so two raw replies in one process never get the same file name.
std::atomic<std::uint64_t> raw_counter{0};

// One client of the control socket, owning its descriptor. Reply callbacks hold a shared pointer
// to it, so the descriptor stays open for a late answer even after the reading thread has left
// serve().
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(int fd, shell::AppHandle app, std::string raw_prefix)
      : fd_(fd), app_(std::move(app)), raw_prefix_(std::move(raw_prefix)) {}
  ~Connection() { ::close(fd_); }

  // Requests are lines of JSON. A read may end in mid-line or hold several lines: "a\nb" handles
  // "a" and keeps "b" until its newline arrives. An unfinished line at the end of input is
  // dropped.
  void serve() {
    std::string buf;
    char chunk[4096];
    for (;;) {
      ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n <= 0) return;
      buf.append(chunk, static_cast<std::size_t>(n));
      std::size_t nl;
      while ((nl = buf.find('\n')) != std::string::npos) {
        std::string line = buf.substr(0, nl);
        buf.erase(0, nl + 1);
        if (!line.empty()) handle(line);
      }
    }
  }

 private:
  // Answers keep their keys in the order the command sent them.
  void send(const shell::OrderedJson& j) {
    // Invalid UTF-8 is replaced, because the default error handler would throw here.
    std::string text = j.dump(-1, ' ', false, shell::OrderedJson::error_handler_t::replace) + "\n";
    // Held over the whole loop: answers can come from different threads, and a partial write must
    // not let another answer in between.
    std::lock_guard lock(write_mu_);
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
      ssize_t n = ::write(fd_, p, left);
      if (n <= 0) return;
      p += n;
      left -= static_cast<std::size_t>(n);
    }
  }

  // Answers the socket's own operations directly and posts anything else as a command. It does not
  // wait for a command's reply, so a client that sends several requests at once may get the
  // answers in another order.
  void handle(const std::string& line) {
    Json req = Json::parse(line, nullptr, false);
    if (req.is_discarded() || !req.is_object()) return send({{"ok", false}, {"error", "request is not a JSON object"}});
    if (req.value("op", "") == "emitted") {
      Json out;
      {
        std::lock_guard lock(recorder().mu);
        out = std::move(recorder().events);
        // Reading drains the list: after two events the first request returns both and the next
        // returns []. The fresh array is needed because a moved-from value is null, which would be
        // answered as null.
        recorder().events = Json::array();
      }
      return send({{"ok", true}, {"value", out}});
    }
    std::string op = req.value("op", "");
    if (op == "emit") return emit(req);
    if (op == "window") return open_window(req);
    if (op == "eval") return eval(req);
    if (!req.contains("cmd") || !req["cmd"].is_string()) {
      return send({{"ok", false}, {"error", "request without \"cmd\""}});
    }
    shell::Request q;
    q.name = req["cmd"].get<std::string>();
    q.label = req.value("window", std::string(kMainLabelForTests));
    if (req.contains("rawFile")) {
      std::ifstream in(req["rawFile"].get<std::string>(), std::ios::binary);
      if (!in) return send({{"ok", false}, {"error", "cannot read rawFile"}});
      q.body = shell::Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    } else {
      q.body = req.contains("args") ? req["args"] : Json(nullptr);
    }
    if (req.contains("headers") && req["headers"].is_object()) {
      for (auto& [k, v] : req["headers"].items()) {
        // Names are stored in lower case, so "X-Name" is found as "x-name"; values that are not
        // strings are left out.
        const std::string key = ascii_lowercase(k);
        if (v.is_string()) q.headers[key] = v.get<std::string>();
      }
    }
    auto self = shared_from_this();
    auto r = shell::Responder::to_sink(q.name, [self](shell::Responder::Reply reply) {
      using Kind = shell::Responder::Reply::Kind;
      if (reply.kind == Kind::Error) return self->send({{"ok", false}, {"error", reply.text}});
      if (reply.kind == Kind::Value) {
        auto v = shell::OrderedJson::parse(reply.text, nullptr, false);
        return self->send({{"ok", true}, {"value", v}});
      }
      // Raw bytes do not fit a JSON line, so they go to a file and the answer carries its path.
      // The file is closed before the answer is sent, so the client finds it complete.
      std::string path = self->raw_prefix_ + std::to_string(++raw_counter);
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(reply.bytes.data()), static_cast<std::streamsize>(reply.bytes.size()));
      out.close();
      self->send({{"ok", true}, {"rawFile", path}});
    });
    auto app = app_;
    // Commands are dispatched on the UI thread, hence the post. The closure takes a copy of the
    // responder, leaving this one able to answer when posting fails.
    auto posted = app.post([app, q = std::move(q), r]() mutable { dispatch_command(app, std::move(q), r); });
    if (!posted) r.error(posted.error());
  }

  // {"op": "emit", "event": ..., "payload": ..., "target": optional label}: the
  // event as the backend would send it, to one window or to all.
  void emit(const Json& req) {
    if (!req.contains("event") || !req["event"].is_string()) {
      return send({{"ok", false}, {"error", "emit without \"event\""}});
    }
    std::string event = req["event"].get<std::string>();
    Json payload = req.contains("payload") ? req["payload"] : Json(nullptr);
    Result<void> r = req.contains("target") && req["target"].is_string()
                         ? app_.emit_to(req["target"].get<std::string>(), event, payload)
                         : app_.emit(event, payload);
    if (!r) return send({{"ok", false}, {"error", r.error()}});
    send({{"ok", true}, {"value", nullptr}});
  }

  // {"op": "window", "label": ..., "width", "height", "x", "y", "transparent"}: a
  // shown window loading the pages, for windows whose owner does not create them yet.
  void open_window(const Json& req) {
    if (!req.contains("label") || !req["label"].is_string()) {
      return send({{"ok", false}, {"error", "window without \"label\""}});
    }
    shell::WindowConfig c;
    c.label = req["label"].get<std::string>();
    c.title = req.value("title", std::string("Brenvik"));
    c.size = shell::Size{req.value("width", 800), req.value("height", 600)};
    // A position needs both coordinates; with one alone the configuration keeps its default.
    if (req.contains("x") && req.contains("y")) c.position = shell::Point{req.value("x", 0), req.value("y", 0)};
    c.transparent = req.value("transparent", false);
    c.decorations = req.value("decorations", true);
    auto r = app_.create_window(c);
    if (!r) return send({{"ok", false}, {"error", r.error()}});
    send({{"ok", true}, {"value", nullptr}});
  }

  // {"op": "eval", "window": label, "script": function body}: its return value
  // (awaited when it is a promise) as JSON.
  void eval(const Json& req) {
    if (!req.contains("script") || !req["script"].is_string()) {
      return send({{"ok", false}, {"error", "eval without \"script\""}});
    }
    auto self = shared_from_this();
    app_.eval_for_test(req.value("window", std::string(kMainLabelForTests)), req["script"].get<std::string>(),
                       [self](Result<std::string> r) {
                         if (!r) return self->send({{"ok", false}, {"error", r.error()}});
                         Json v = Json::parse(*r, nullptr, false);
                         // A result that does not parse as JSON is answered as a successful null.
                         self->send({{"ok", true}, {"value", v.is_discarded() ? Json(nullptr) : v}});
                       });
  }

  static constexpr const char* kMainLabelForTests = "main";
  int fd_;
  shell::AppHandle app_;
  std::string raw_prefix_;
  std::mutex write_mu_;
};

void serve_socket(int listener, shell::AppHandle app, std::string raw_prefix) {
  for (;;) {
    int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Must be a shared pointer from the start, since shared_from_this() throws on an object that
    // no shared pointer owns. The detached thread keeps it alive while reading.
    auto c = std::make_shared<Connection>(fd, app, raw_prefix);
    std::thread([c] { c->serve(); }).detach();
  }
}

}  // namespace

// Has to run before the application is built. Without the variable the builder's asset source is
// left as it was; with it, a file in the folder wins over the embedded asset of the same path.
void configure(shell::Builder& builder) {
  const char* dir = std::getenv("BRENVIK_TEST_PAGES");
  if (!dir || !*dir) return;
  fs::path pages(dir);
  builder.assets([pages](std::string_view path) {
    if (auto a = probe_page(pages, path)) return std::move(*a);
    brenvik::AssetResponse a = resolve_asset(path);
    return shell::AssetResponse{a.status, std::move(a.content_type), std::move(a.body), std::move(a.csp)};
  });
}

void start(const shell::AppHandle& app) {
  app.set_emit_observer([](const std::string& target, const std::string& event, const shell::OrderedJson& payload) {
    std::lock_guard lock(recorder().mu);
    // The payload is kept twice: parsed for easy comparison, and as text so that a test can still
    // check the order of keys.
    recorder().events.push_back({{"event", event},
                                 {"target", target},
                                 {"payload", Json::parse(payload.dump())},
                                 {"payloadText", payload.dump()}});
  });
}

void open_control(const shell::AppHandle& app) {
  const char* path = std::getenv("BRENVIK_TEST_CONTROL");
  if (!path || !*path) return;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (std::strlen(path) >= sizeof addr.sun_path) {
    log_tagged("test", "control socket path too long");
    return;
  }
  // Tests take the socket file's existence as "ready": bind under a temporary
  // name and rename after listen(), or a fast client meets ECONNREFUSED.
  const std::string final_path = path;
  const std::string temp_path = final_path + ".bind";
  // The longer temporary name sets the real limit. With Linux's 108-byte sun_path, a 102-character
  // path gives 107 and fits with its terminator, while 103 gives 108 and is refused.
  if (temp_path.size() >= sizeof addr.sun_path) {
    log_tagged("test", "control socket path too long");
    return;
  }
  std::strcpy(addr.sun_path, temp_path.c_str());
  ::unlink(temp_path.c_str());
  ::unlink(path);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The chain stops at the first failing call, so errno still belongs to it when the message is
  // built.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0 ||
      ::rename(temp_path.c_str(), path) != 0) {
    log_tagged("test", "cannot open the control socket: " + system_error_text(errno));
    return;
  }
  // Raw replies land beside the socket: for "/tmp/c" the first is "/tmp/c.raw-1".
  std::thread(serve_socket, fd, app, std::string(path) + ".raw-").detach();
  debug(std::string("control socket ") + path);
}

}  // namespace brenvik::test_hooks
#endif
