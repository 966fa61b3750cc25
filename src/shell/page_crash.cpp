// Pages whose web process ended: each is loaded again, unless the process keeps
// ending; and the engine's one fatal launcher error made into a restart.
#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "shell/core.h"
#include "shell/internal.h"
#include "shell/notify.h"
#include "shell/page_crash.h"
#include "shell/signals.h"

namespace brenvik::shell::detail {
namespace {

// Every page shares one web process, whose end reaches the views one by one:
// gather them into one crash before acting.
constexpr guint kGatherMs = 200;

gboolean run_recovery(gpointer data) {
  auto* core = static_cast<Core*>(data);
  core->page_recovery = 0;
  core->recover_pages();
  return G_SOURCE_REMOVE;
}

}  // namespace

void Core::page_ended(const std::string& label) {
  if (WindowRec* w = find(label)) set_page(*w, PageState::Ended);
  if (page_recovery == 0) page_recovery = g_timeout_add(kGatherMs, run_recovery, this);
}

void Core::recover_pages() {
  std::vector<std::string> ended;
  for (const auto& [label, w] : windows) {
    if (w->page == PageState::Ended && !w->destroying) ended.push_back(label);
  }
  if (pages_given_up.load() || quitting.load()) return;

  const auto now = std::chrono::steady_clock::now();
  page_crashes.push_back(now);
  while (now - page_crashes.front() > std::chrono::seconds(kPageCrashWindowSeconds)) page_crashes.pop_front();
  PageCrash crash{ended, static_cast<int>(page_crashes.size()) >= kPageCrashLimit};
  pages_given_up.store(crash.given_up);
  if (crash.given_up) {
    std::fprintf(stderr, "[shell] the web process ended %d times within %d s: no page is loaded again\n",
                 kPageCrashLimit, kPageCrashWindowSeconds);
  }
  // First the program drops what lived in the dead pages (an open capture), so a
  // page loaded again finds nothing stale to resume.
  if (page_crash_hook) page_crash_hook(AppHandle(shared_from_this()), crash);
  if (crash.given_up) return;
  for (const auto& label : ended) {
    WindowRec* w = find(label);  // the hook may have closed it
    if (!w || w->destroying || !w->view || w->page != PageState::Ended) continue;
    std::fprintf(stderr, "[shell] loading the page of window %s again\n", label.c_str());
    set_page(*w, PageState::Loading);
  }
}

// ---------------------------------------------------------------- the launcher's error

namespace {

// Start times (seconds since the epoch) of the restarts of the last minute, handed
// from each instance to the one it starts.
constexpr const char* kRestartsVar = "BRENVIK_ENGINE_RESTARTS";
constexpr int kRestartLimit = 3;
constexpr long long kRestartWindowSeconds = 60;

std::vector<long long> recent_restarts(long long now) {
  std::vector<long long> out;
  const char* v = std::getenv(kRestartsVar);
  for (const char* p = v ? v : ""; *p;) {
    char* end = nullptr;
    long long t = std::strtoll(p, &end, 10);
    if (end == p) break;
    if (now - t < kRestartWindowSeconds) out.push_back(t);
    p = *end == ',' ? end + 1 : end;
  }
  return out;
}

// WebKit learns each helper process's id from a byte the helper sends once it has
// started, and reads it only when it needs it, with g_error when the helper is
// gone without having sent it. That happens whenever a web or network process
// dies in its first seconds (a kill, the out-of-memory killer, a crash at start),
// bubblewrap sandbox or not; the error always ends the process. The loop cannot
// go on from inside it, so the program saves what it must and starts afresh.
void on_fatal(const gchar* domain, GLogLevelFlags, const gchar* message, gpointer data) {
  // Written here: GLib's own handler would end the process at once for this level.
  std::fprintf(stderr, "** (%s): ERROR **: %s\n", domain ? domain : "brenvik", message ? message : "");
  if (!message || !std::strstr(message, "readPIDFromPeer")) return;  // ends the process as before
  auto* core = static_cast<Core*>(data);
  if (core->quitting.load() || quit_signal_received()) {
    // The quit's own signal ended the helper (a signal to the whole process group
    // reaches it too): the program was ending anyway.
    core->cleanup();
    std::fflush(nullptr);
    std::_Exit(0);
  }
  const long long now = static_cast<long long>(std::time(nullptr));
  std::vector<long long> times = recent_restarts(now);
  if (static_cast<int>(times.size()) >= kRestartLimit) {
    std::fprintf(stderr, "[shell] the page engine failed again at start: not restarting\n");
    return;
  }
  times.push_back(now);
  std::string list;
  for (long long t : times) list += (list.empty() ? "" : ",") + std::to_string(t);
  std::fprintf(stderr, "[shell] the page engine lost a helper process as it started: restarting the program\n");
  if (core->engine_failure_hook) core->engine_failure_hook(AppHandle(core->shared_from_this()));
  core->cleanup();
  spawn_self({core->argv.empty() ? executable_path() : core->argv.front()}, {std::string(kRestartsVar) + "=" + list});
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace

void guard_engine_failures(Core& core) {
  g_log_set_handler(nullptr, GLogLevelFlags(G_LOG_LEVEL_ERROR | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION), on_fatal, &core);
  const auto now = static_cast<long long>(std::time(nullptr));
  if (!recent_restarts(now).empty()) {
    notify_desktop("Brenvik restarted",
                   "Its page engine failed, so Brenvik started again. A recording that was running was saved.");
  }
}

}  // namespace brenvik::shell::detail

namespace brenvik::shell {

bool pages_given_up(const AppHandle& app) { return app.core()->pages_given_up.load(); }

void set_quitting(const AppHandle& app) { app.core()->quitting.store(true); }

}  // namespace brenvik::shell
