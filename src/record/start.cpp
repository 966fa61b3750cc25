#include "record/start.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>

#include "capture/output/after_capture.h"
#include "capture/output/naming.h"
#include "base/diag.h"
#include "base/ignore_failure.h"
#include "capture/capture.h"
#include "record/record.h"
#include "record/bar_window.h"
#include "record/encoder.h"
#include "record/ffmpeg.h"
#include "record/state.h"
#include "record/status.h"
#include "base/threads.h"

namespace brenvik {

namespace fs = std::filesystem;

namespace {

// Overlays of the ended session need this long to leave the screen before the grab.
constexpr auto kOverlayGone = std::chrono::milliseconds(350);
// A recording whose first frame has not come by then is announced anyway.
constexpr auto kFirstFrameAtMost = std::chrono::seconds(30);

// Clears `starting` and hides the bar on every failure after the claim.
class StartClaim {
 public:
  StartClaim(const shell::AppHandle& app, RecordState& st) : app_(app), st_(st) {}
  ~StartClaim() {
    st_.starting.store(false);
    if (failed_) hide_recording_bar(app_);
  }
  Error fail(std::string message) {
    failed_ = true;
    return err(std::move(message));
  }

 private:
  const shell::AppHandle& app_;
  RecordState& st_;
  bool failed_ = false;
};

Result<fs::path> choose_output(const shell::AppHandle& app) {
  const std::string prefix = output_settings(app).filePrefix;
  fs::path folder = resolve_save_dir(app);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return err("cannot create " + lossy_path(folder) + ": " + ec.message());
  const std::string stamp = format_file_timestamp();
  for (std::uint32_t n = 1; n <= kMaxCandidates; ++n) {
    if (auto p = try_candidate_path(folder, prefix, stamp, "mp4", n)) return *p;
  }
  return err(too_many_files_message(prefix, stamp, folder));
}

std::optional<std::string> path_env() {
  const char* p = std::getenv("PATH");
  return p ? std::optional<std::string>(p) : std::nullopt;
}

}  // namespace

Result<void> begin_recording(const shell::AppHandle& app, const RecordingTarget& target, std::optional<Bar> bar) {
  RecordState& st = get_record_state(app);

  // 1-2. Claim: of two starts at once exactly one wins the swap.
  if (is_recording(app) || st.starting.exchange(true)) return err("already recording");
  StartClaim claim(app, st);
  st.cancel.store(false);

  // 3.
  if (target_too_small(target)) return claim.fail("the area to record is too small");

  // 4. The bar goes where the overlay's toolbar was, unless it would cover the area.
  const bool with_bar = bar && !bar_overlaps(target, *bar);
  if (with_bar) {
    ignore_failure("recording:reset", app.emit("recording:reset", nullptr));
    place_recording_bar(app, bar_frame(target, *bar));
  }

  // The window that started the area choice stays hidden while the recording runs;
  // a start that ends early shows it again.
  struct HiddenWindow {
    const shell::AppHandle& app;
    std::optional<std::string> label;
    ~HiddenWindow() { show_hidden_window(app, std::move(label)); }
  } hidden{app, take_hidden_window(app)};

  // 5. The overlays must be gone before the encoder grabs the screen.
  const bool had_session = session_active(app);
  (void)reset_capture_session(app);
  if (had_session) sleep_fully(kOverlayGone);

  // 6.
  if (st.cancel.load()) {
    debug("recording cancelled before it started");
    hide_recording_bar(app);
    ignore_failure("recording:stopped", emit_recording_stopped(app, false));
    return ok();
  }

  // 7-8.
  auto output = choose_output(app);
  if (!output) return claim.fail(output.error());
  if (is_wayland_session()) {
    return claim.fail("Screen recording needs an X11 session; Wayland is not supported yet.");
  }

  // 9-11.
  auto ffmpeg = locate_ffmpeg(output_settings(app).ffmpegPath, path_env());
  if (!ffmpeg) return claim.fail(ffmpeg.error());
  debug("ffmpeg: " + lossy_path(*ffmpeg));
  // Asked once per binary: the command line depends on what the version takes.
  const FfmpegVersion version = probe_ffmpeg_version(*ffmpeg);
  debug("ffmpeg version " + (version.text.empty() ? std::string("unknown") : version.text));
  const GrabRect grab = grab_rect(target);
  const auto spawned = std::chrono::steady_clock::now();
  auto args = ffmpeg_arguments(x11_display_name(std::getenv("DISPLAY")), grab, *output, version);
  // An encoder that ends on its own (killed, a full disk, the display gone) ends
  // its recording at once. The hook may run before the store below: then the
  // check after the store does it.
  auto encoder_id = std::make_shared<std::atomic<std::uintptr_t>>(0);
  auto encoder = spawn_encoder(*ffmpeg, args, debug_enabled(), [app, encoder_id](const EncoderExit&) {
    spawn_detached([app, id = encoder_id->load()] {
      if (id) end_dead_recording(app, id);
    });
  });
  if (!encoder) return claim.fail("cannot start " + lossy_path(*ffmpeg) + ": " + encoder.error());

  // 12-13. For now the start is the spawn; the first frame moves it (below).
  const std::uint64_t started_ms = unix_ms(std::chrono::system_clock::now());
  debug("recording " + shortest_number(target.width) + "x" + shortest_number(target.height) + " at (" +
        shortest_number(target.x) + ", " + shortest_number(target.y) + ") on monitor " +
        std::to_string(target.monitor.id) + " -> " + lossy_path(*output) + (with_bar ? " (bar)" : " (tray only)"));

  // 14-15. The store and the cancel check share one hold of the lock with the
  // finishing side's look, so a finish either finds this recording or has set
  // `cancel` before it is read here: a stop can never fall between the two.
  bool cancelled = false;
  const std::uintptr_t id = encoder->id();
  const EncoderWatch watch = encoder->watch();
  {
    std::lock_guard lock(st.mu);
    encoder_id->store(id);
    st.hidden_window = std::move(hidden.label);
    hidden.label.reset();
    st.active.emplace(Recording{*output, std::chrono::steady_clock::now(), started_ms, std::move(*encoder), version});
    cancelled = st.cancel.load();
  }
  if (cancelled) {
    debug("recording cancelled while it started");
    ignore_failure("record: cancel", finish_recording(app, FinishAction::Cancel));
    return ok();
  }

  // The clip begins with the first frame grabbed, so the timer does too: the
  // recording is announced once that frame is known, with its grab time. A stop
  // meanwhile finishes it as usual (the encoder then ends, which ends this wait).
  if (watch.wait_first_frame(std::chrono::steady_clock::now() + kFirstFrameAtMost)) {
    const auto now_wall = std::chrono::system_clock::now();
    const auto now_mono = std::chrono::steady_clock::now();
    std::uint64_t first_us = watch.first_grab_us();
    const std::uint64_t now_us = unix_us(now_wall);
    // No stamp (a binary that prints none): the first frame is the one just reported.
    if (!first_us || first_us > now_us) first_us = now_us;
    std::lock_guard lock(st.mu);
    if (st.active && st.active->encoder.id() == id) {
      st.active->started_ms = first_us / 1000;
      st.active->started = now_mono - std::chrono::microseconds(now_us - first_us);
    }
  }
  debug("first frame after " + format_duration(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now() - spawned)));

  // 16. A finish may have taken the recording meanwhile: the tray is switched
  // back when it is gone by now, and the pages hear of a start only while it runs.
  notify_recording_mode(app, true);
  RecordingStatus status = read_recording_status(app);
  if (!status.recording) {
    notify_recording_mode(app, false);
    return ok();
  }
  ignore_failure("recording:started", emit_recording_started(app, status));
  // The encoder may have ended before its id was stored, when its hook could not
  // tell which recording was its own.
  bool dead = false;
  {
    std::lock_guard lock(st.mu);
    dead = st.active && st.active->encoder.id() == id && st.active->encoder.ended();
  }
  if (dead) end_dead_recording(app, id);
  return ok();
}

}  // namespace brenvik
