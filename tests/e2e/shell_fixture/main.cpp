// shell-fixture: a test-only program over brenvik_shell. It serves the pages of
// a directory, opens the windows named on its command line, and answers a few
// commands that let pages drive the shell and report back on stdout.
//
//   shell-fixture --pages DIR [--window LABEL[=PAGE]] [--hidden LABEL[=PAGE]]
//                 [--id APP_ID] [--no-fast-path] [--no-share] [--accel never]
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "context/context.h"
#include "shell/app.h"
#include "shell/clipboard.h"

namespace fs = std::filesystem;
using namespace brenvik;
using shell::Json;

namespace {

// Held by say() for one whole line. Lines come from the command handler, the window and run hooks
// and the single-instance callback, and without the lock two of them could mix.
std::mutex out_mu;
void say(const std::string& line) {
  std::lock_guard lock(out_mu);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  // Flushed per line because stdout to a pipe is fully buffered, so a waiting reader would
  // otherwise see nothing until the buffer filled.
  std::fflush(stdout);
}

std::string content_type_of(const fs::path& p) {
  static const std::map<std::string, std::string> types = {
      {".html", "text/html"}, {".js", "text/javascript"}, {".css", "text/css"},
      {".json", "application/json"}, {".png", "image/png"}, {".svg", "image/svg+xml"}};
  // The match is case-sensitive: "a.HTML" becomes application/octet-stream, and directory_assets
  // then attaches no content security policy to it.
  auto it = types.find(p.extension().string());
  return it == types.end() ? "application/octet-stream" : it->second;
}

shell::AssetResolver directory_assets(fs::path root) {
  return [root](std::string_view request) {
    std::string path(request);
    // The order matters: the query or fragment goes first, then the leading slashes, because `root
    // / rel` would drop root if rel were absolute. "/a/../b.js?v=2" becomes "b.js", and "/?x"
    // becomes empty and then "index.html".
    if (auto q = path.find_first_of("?#"); q != std::string::npos) path.resize(q);
    while (!path.empty() && path.front() == '/') path.erase(0, 1);
    if (path.empty()) path = "index.html";
    fs::path rel = fs::path(path).lexically_normal();
    shell::AssetResponse a;
    // Tested after normalisation, which moves surviving ".." parts to the front: "a/../../x"
    // becomes "../x" and gets a 404, while "a/../x" is just "x".
    if (rel.empty() || *rel.begin() == ".." || rel.is_absolute()) {
      a.status = 404;
      a.content_type = "text/plain";
      return a;
    }
    std::ifstream in(root / rel, std::ios::binary);
    if (!in) {
      a.status = 404;
      a.content_type = "text/plain";
      std::string t = "not found: " + path;
      a.body.assign(t.begin(), t.end());
      return a;
    }
    a.body.assign(std::istreambuf_iterator<char>(in), {});
    a.content_type = content_type_of(rel);
    if (a.content_type == "text/html") a.csp = content_security_policy();
    return a;
  };
}

// State shared between the commands in handle() and the window and run hooks. Take mu before
// touching the other members.
struct Fixture {
  std::mutex mu;
  std::set<std::string> refuse_close;
  // Barrier name to the number of callers wanted and the responders still unanswered.
  std::map<std::string, std::pair<int, std::vector<shell::Responder>>> barriers;
  std::map<std::size_t, shell::SharedBuffer> raw_cache;
  // The seed that filled the raw_cache buffer of the same size; the two maps must be updated
  // together.
  std::map<std::size_t, unsigned> raw_seed;
  std::optional<std::pair<int, int>> exit_after_last;  // code, delay in ms
};

// The pattern both sides agree on for raw transfers.
std::uint8_t pattern(std::size_t i, unsigned seed) { return static_cast<std::uint8_t>((i * 31 + seed) & 0xff); }

// Falls back when the body is not an object, the key is absent or the value is not a number, so a
// command can be called with no arguments. A fraction is cut: 2.9 gives 2.
int int_arg(const Json& a, const char* key, int fallback = 0) {
  return a.is_object() && a.contains(key) && a[key].is_number() ? a[key].get<int>() : fallback;
}
std::string str_arg(const Json& a, const char* key) {
  return a.is_object() && a.contains(key) && a[key].is_string() ? a[key].get<std::string>() : "";
}

// Compares the name with one command after another. A branch either answers before returning or
// hands a copy of the responder to a detached thread or a barrier, which answers later.
void handle(shell::AppHandle app, Fixture& fx, shell::Request req, shell::Responder r) {
  // A reference into req, which ends with this call. Detached threads must therefore capture
  // copies of the values they need, never `a` itself.
  const Json& a = req.json();
  const std::string& n = req.name;
  if (n == "report") {
    // The replace handler substitutes invalid UTF-8 where dump() would otherwise throw, and indent
    // -1 keeps the report on one line of stdout.
    say("REPORT " + req.label + " " + a.dump(-1, ' ', false, Json::error_handler_t::replace));
    return r.json(nullptr);
  }
  if (n == "echo") {
    Json headers = Json::object();
    for (const auto& [k, v] : req.headers) {
      // rfind with position 0 is a prefix test: "x-path" is echoed, "content-type" is left out.
      if (k.rfind("x-", 0) == 0) headers[k] = v;
    }
    return r.json({{"args", a}, {"headers", headers}, {"label", req.label}, {"raw", req.is_raw()}});
  }
  if (n == "echo_raw") {
    if (!req.is_raw()) return r.error("expected a binary body");
    auto path = req.header("x-path");
    say("ECHO_RAW " + std::to_string(req.bytes().size()) + " x-path=" + (path ? *path : "<none>"));
    return r.raw(req.bytes());
  }
  if (n == "raw_answer") {
    std::size_t size = static_cast<std::size_t>(int_arg(a, "size"));
    unsigned seed = static_cast<unsigned>(int_arg(a, "seed"));
    // Kept between calls, as a capture keeps its frame buffers.
    std::lock_guard lock(fx.mu);
    auto& slot = fx.raw_cache[size];
    // One buffer is kept per size. A changed seed builds a new buffer instead of writing over the
    // old one, so the pattern loop never alters bytes answered earlier. If creation fails, the old
    // slot and its seed stay as they were.
    if (!slot.valid() || fx.raw_seed[size] != seed) {
      auto fresh = shell::SharedBuffer::create(size);
      if (!fresh) return r.error(fresh.error());
      for (std::size_t i = 0; i < size; ++i) fresh->data()[i] = pattern(i, seed);
      slot = *fresh;
      fx.raw_seed[size] = seed;
    }
    auto buf = &slot;
    // Answered while fx.mu is held, because buf points at the map's slot, which another call could
    // reassign.
    return r.raw(*buf);
  }
  if (n == "deferred") {
    int ms = int_arg(a, "ms");
    Json value = a.is_object() && a.contains("value") ? a["value"] : Json(nullptr);
    std::thread([r, ms, value] {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      r.json(value);
    }).detach();
    return;
  }
  if (n == "fail") return r.error(str_arg(a, "message"));
  if (n == "drop") return;  // answered by the shell when the responder goes
  if (n == "emit") {
    std::string to = str_arg(a, "to");
    Json payload = a.is_object() && a.contains("payload") ? a["payload"] : Json(nullptr);
    auto res = to.empty() ? app.emit(str_arg(a, "event"), payload) : app.emit_to(to, str_arg(a, "event"), payload);
    return r.result(res);
  }
  if (n == "barrier") {
    std::string name = str_arg(a, "name");
    int count = int_arg(a, "count", 1);
    std::vector<shell::Responder> release;
    {
      std::lock_guard lock(fx.mu);
      // These names are references into the map entry, so the assignments below change the stored
      // barrier. The latest caller's count wins.
      auto& [want, waiting] = fx.barriers[name];
      want = count;
      waiting.push_back(r);
      // With count 2 the first caller is stored (1 < 2) and waits; the second makes 2 >= 2 and
      // both move to `release`. The swap leaves an empty list, so the same name can be used for
      // another round.
      if (static_cast<int>(waiting.size()) >= want) release.swap(waiting);
    }
    // Answered from the local list after the lock has ended, so no responder runs while fx.mu is
    // held.
    for (auto& w : release) w.json(nullptr);
    return;
  }
  if (n == "refuse_close") {
    std::lock_guard lock(fx.mu);
    if (a.value("refuse", true)) fx.refuse_close.insert(str_arg(a, "label"));
    else fx.refuse_close.erase(str_arg(a, "label"));
    return r.json(nullptr);
  }
  // Called without fx.mu: the close-requested hook locks it, and std::mutex cannot be taken twice
  // by one thread.
  if (n == "close") return r.result(app.window(str_arg(a, "label")).close());
  if (n == "exists") return r.json(app.window(str_arg(a, "label")).exists());
  if (n == "labels") return r.json(app.window_labels());
  if (n == "exit_after_last_window") {
    // Armed now, fired by the run hook once the last window's exit request came.
    std::lock_guard lock(fx.mu);
    fx.exit_after_last = std::make_pair(int_arg(a, "code"), int_arg(a, "ms"));
    return r.json(nullptr);
  }
  if (n == "create_window") {
    shell::WindowConfig c;
    c.label = str_arg(a, "label");
    // Without a page, the url keeps the default of WindowConfig.
    if (auto page = str_arg(a, "page"); !page.empty()) c.url = page;
    c.visible = a.value("visible", true);
    c.override_redirect = a.value("overrideRedirect", false);
    // Off the UI thread on purpose: creation from a worker waits for the loop.
    std::thread([app, c, r] {
      auto res = app.create_window(c);
      if (!res) return r.error(res.error());
      r.json(nullptr);
    }).detach();
    return;
  }
  if (n == "show" || n == "hide") {
    std::string label = str_arg(a, "label");
    std::thread([app, label, n, r] {
      auto w = app.window(label);
      r.result(n == "show" ? w.show() : w.hide());
    }).detach();
    return;
  }
  if (n == "show_stamp") {
    // Wall-clock milliseconds just before show(), for the show-time benchmark.
    std::string label = str_arg(a, "label");
    std::thread([app, label, r] {
      // Taken inside the thread, so the time needed to start it does not count towards the
      // measured show.
      double at = std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
      auto res = app.window(label).show();
      if (!res) return r.error(res.error());
      r.json(at);
    }).detach();
    return;
  }
  if (n == "is_visible") {
    auto v = app.window(str_arg(a, "label")).is_visible();
    if (!v) return r.error(v.error());
    return r.json(*v);
  }
  if (n == "clip_image") {
    int w = int_arg(a, "width"), h = int_arg(a, "height");
    // Four bytes per pixel. The cast comes first so that the product is computed as size_t rather
    // than int; 2 by 1 pixels give 8 bytes.
    auto px = std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(w) * h * 4);
    // Each fourth byte is alpha and stays opaque; the others follow the pattern with seed 3. The
    // first pixel is 3, 34, 65, 255 and the second starts at 127.
    for (std::size_t i = 0; i < px->size(); ++i) (*px)[i] = (i % 4 == 3) ? 255 : pattern(i, 3);
    // From a worker: the offer is made on the UI thread and waited for; the clipboard
    // keeps the rows.
    std::thread([app, rgba = std::shared_ptr<const std::uint8_t>(px, px->data()), w, h, r] {
      r.result(shell::clipboard_set_image(app, rgba, w, h));
    }).detach();
    return;
  }
  if (n == "clip_files") {
    std::vector<fs::path> files;
    if (a.is_object() && a.contains("paths")) {
      for (const auto& p : a["paths"]) files.emplace_back(p.get<std::string>());
    }
    return r.result(shell::clipboard_set_files(app, files));
  }
  if (n == "restart") {
    // Once only: the restarted program runs the same page again.
    const char* mark = std::getenv("FIXTURE_RESTART_MARK");
    if (!mark || fs::exists(mark)) return r.json("again");
    // The temporary stream closes at the end of this statement, so the mark exists before the
    // restart begins and the next run takes the "again" branch.
    std::ofstream(mark) << "restarted";
    r.json("restarting");
    std::thread([app] { app.restart(); }).detach();
    return;
  }
  if (n == "block_on") {
    // An ordinary thread blocks on the async runtime until one piece of work ends.
    std::thread([app, r] {
      auto v = app.runtime().block_on([] { return 6 * 7; });
      if (!v) return r.error(v.error());
      r.json(*v);
    }).detach();
    return;
  }
  r.error(shell::command_not_found(n));
}

}  // namespace

int main(int argc, char** argv) {
  fs::path pages;
  std::string app_id = "dev.brenvik.ShellFixture";
  std::vector<shell::WindowConfig> windows;
  bool fast = true, share = true;
  shell::Acceleration accel = shell::Acceleration::Default;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Consumes the following argument by advancing i, so the loop does not read it as an option.
    // It gives an empty string when nothing follows.
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (arg == "--pages") {
      pages = fs::absolute(next());
    } else if (arg == "--window" || arg == "--hidden") {
      std::string spec = next();
      shell::WindowConfig c;
      // Only the first "=" splits: "main=p.html?x=1" gives label "main" and page "p.html?x=1".
      // With no "=", substr up to npos takes the whole text as the label.
      auto eq = spec.find('=');
      c.label = spec.substr(0, eq);
      if (eq != std::string::npos) c.url = spec.substr(eq + 1);
      c.visible = arg == "--window";
      c.size = {400, 300};
      windows.push_back(std::move(c));
    } else if (arg == "--id") {
      app_id = next();
    } else if (arg == "--no-fast-path") {
      fast = false;
    } else if (arg == "--no-share") {
      share = false;
    } else if (arg == "--accel") {
      accel = next() == "never" ? shell::Acceleration::Never : shell::Acceleration::Default;
    }
  }
  // Applied after parsing, so --accel also reaches windows named before it on the command line.
  for (auto& w : windows) w.acceleration = accel;

  // Shared by the closures given to the builder and to run(), which each hold a copy of the
  // pointer.
  auto fx = std::make_shared<Fixture>();
  shell::Builder b;
  b.application_id(app_id)
      .single_instance([](std::vector<std::string> args, std::string cwd) {
        say("SECOND " + Json{{"args", args}, {"cwd", cwd}}.dump(-1, ' ', false, Json::error_handler_t::replace));
      })
      .assets(directory_assets(pages))
      .capability([](std::string_view label, std::string_view op) { return capability_allows(label, op); })
      .opener_scope([](std::string_view url) { return opener_url_allowed(url); })
      .raw_fast_path(fast)
      .share_web_process(share)
      .on_window_event([fx](const shell::AppHandle&, const std::string& label, shell::WindowEvent& ev) {
        switch (ev.kind()) {
          case shell::WindowEvent::Kind::CloseRequested: {
            std::lock_guard lock(fx->mu);
            bool refuse = fx->refuse_close.count(label) > 0;
            // The refusal has to be set on the event during this callback; the "refused" suffix
            // reports the same decision.
            if (refuse) ev.prevent_close();
            say("WINDOW " + label + " close-requested" + (refuse ? " refused" : ""));
            break;
          }
          case shell::WindowEvent::Kind::Focus:
            say("WINDOW " + label + (ev.focused() ? " focus-gained" : " focus-lost"));
            break;
          case shell::WindowEvent::Kind::Destroyed:
            say("WINDOW " + label + " destroyed");
            break;
          case shell::WindowEvent::Kind::ScaleChanged:
            say("WINDOW " + label + " scale " + std::to_string(ev.scale()));
            break;
        }
      })
      .invoke_handler([fx](shell::Request req, shell::Responder r) {
        // The handle is taken from the request's window, as the app's dispatcher does.
        auto app = req.app();
        // `app` is obtained before this call because req is moved from here.
        handle(app, *fx, std::move(req), std::move(r));
      });
  for (auto& w : windows) b.window(w);
  auto app = b.build(argc, argv);
  if (!app) {
    std::fprintf(stderr, "building the application failed: %s\n", app.error().c_str());
    return 1;
  }
  int code = app->run([fx](const shell::AppHandle& handle, shell::RunEvent& ev) {
    switch (ev.kind()) {
      case shell::RunEvent::Kind::Ready:
        say("RUN ready pid=" + std::to_string(getpid()));
        break;
      case shell::RunEvent::Kind::ExitRequested:
        // A request without a code is refused, so the program outlives its last window. One that
        // carries a code passes and is only reported.
        if (!ev.code()) {
          ev.prevent_exit();
          say("RUN exit-requested none refused");
          std::lock_guard lock(fx->mu);
          // A copy, so the sleeping thread needs neither fx nor its lock. The setting is not
          // cleared: a later request without a code starts another delayed exit.
          if (auto armed = fx->exit_after_last) {
            std::thread([handle, armed] {
              std::this_thread::sleep_for(std::chrono::milliseconds(armed->second));
              (void)handle.exit(armed->first);
            }).detach();
          }
        } else {
          say("RUN exit-requested " + std::to_string(*ev.code()));
        }
        break;
      case shell::RunEvent::Kind::Exit:
        say("RUN exit " + std::to_string(ev.code().value_or(0)));
        break;
    }
  });
  return code;
}
