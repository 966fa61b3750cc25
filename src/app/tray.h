#pragma once
// The tray icon "main", its idle and recording menus, the recording look with its
// timer thread, and the update item that the update notice shows.
//
// Locking: `TrayItems::lock` is only ever taken inside a section that runs on the UI
// thread (TrayPlatform::on_ui), so no holder of it ever waits for the UI thread. Inside
// it the tray may take one state lock (settings, recording) for a snapshot; no one may
// call into the tray while holding a state lock.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "record/record.h"
#include "shell/app.h"
#include "shell/tray.h"

namespace brenvik {

// What the tray needs of the desktop; the program's is the shell's tray (shell/tray.h).
class TrayPlatform {
 public:
  using Handle = shell::TrayHandle;
  virtual ~TrayPlatform() = default;
  virtual Result<Handle> item(const std::string& id, const std::string& text, bool enabled) = 0;
  virtual Result<Handle> separator() = 0;
  virtual Result<Handle> menu(const std::vector<Handle>& entries) = 0;
  virtual Result<void> insert(Handle menu, Handle item, std::size_t position) = 0;
  virtual Result<void> remove(Handle menu, Handle item) = 0;
  virtual Result<void> set_text(Handle item, const std::string& text) = 0;
  virtual void release(const std::vector<Handle>& handles) = 0;
  virtual Result<void> create_icon(shell::TrayIconConfig config) = 0;
  virtual bool icon_exists(const std::string& id) = 0;
  virtual Result<void> set_menu(const std::string& id, Handle menu) = 0;
  virtual Result<void> set_icon(const std::string& id, const std::optional<shell::Icon>& icon) = 0;
  virtual Result<void> set_title(const std::string& id, const std::string& title) = 0;
  virtual Result<void> set_tooltip(const std::string& id, const std::string& tooltip) = 0;
  // Runs `f` on the UI thread and waits for it (inline there); false when the loop
  // no longer runs tasks.
  virtual bool on_ui(const std::function<void()>& f) = 0;
};

// What the tray needs of the rest of the program.
struct TrayHost {
  std::function<RecordingStatus()> recording_status;
  std::function<std::string()> update_available;  // the setting, "" when none
  std::function<void(const std::string& item_id)> on_menu_event;
  std::function<std::uint64_t()> now_ms;           // wall clock, ms since the epoch
  std::optional<shell::Icon> default_icon;
};

struct TrayItems : std::enable_shared_from_this<TrayItems> {
  TrayPlatform::Handle idle_menu = 0;
  TrayPlatform::Handle recording_menu = 0;
  TrayPlatform::Handle timer_item = 0;
  TrayPlatform::Handle update_item = 0;
  TrayPlatform::Handle update_separator = 0;
  std::atomic<std::uint64_t> generation{0};
  std::mutex lock;
  std::atomic<bool> update_shown{false};

  std::shared_ptr<TrayPlatform> platform;
  TrayHost host;
  std::atomic<int> live_timers{0};  // timer threads that have not ended yet
};

inline constexpr const char* kMainTrayId = "main";
inline constexpr int kRecordingIconSize = 36;

// "00:00", "59:59", "1:00:00".
std::string format_elapsed(std::uint64_t ms);
// "Recording {}" with format_elapsed.
std::string format_recording_timer(std::uint64_t ms);
// now - started, 0 when the start lies in the future.
std::uint64_t elapsed_since(std::uint64_t now_ms, std::uint64_t started_ms);
// The red disc, 36 x 36 RGBA with straight alpha.
shell::Icon recording_icon();

// Builds both menus and the icon "main" (with the idle menu). Answers the first failure;
// items made so far are released.
Result<std::shared_ptr<TrayItems>> build_tray(std::shared_ptr<TrayPlatform> platform, TrayHost host);
void switch_tray_mode(const std::shared_ptr<TrayItems>& tray, bool recording);
void apply_update_notice(TrayItems& tray, const std::optional<std::string>& version);
void set_recording_tray_icon(TrayItems& tray, std::uint64_t ms);
void tick_recording_timer(std::shared_ptr<TrayItems> tray, std::uint64_t generation);

// The menu handler of the program's tray. UI thread.
void on_tray_menu_event(const shell::AppHandle& app, const std::string& item_id);
// The registered TrayItems, or null before the tray was built.
std::shared_ptr<TrayItems> try_get_tray_items(const shell::AppHandle& app);
bool find_main_tray_icon(const shell::AppHandle& app);

// ---- What start-up and the recorder and update hooks call.

// Step 2 of setup: builds the idle and recording menus, registers TrayItems and
// builds the tray icon "main" with the idle menu and its handler. An error ends
// start-up ("Failed to setup app: error encountered during setup hook: {}"). UI thread.
Result<void> setup_tray(const shell::AppHandle& app);

// Switches the tray between its idle and recording menus, icon and tooltip, and
// starts or ends the tray timer. Any thread.
void set_tray_recording_mode(const shell::AppHandle& app, bool recording);

// With a version: the update item "Update to Brenvik {}…" first in the idle menu and
// the tooltip "Brenvik – version {} available"; without: the item removed, tooltip
// "Brenvik". Does nothing before TrayItems exists; tray failures are ignored.
void show_tray_update_notice(const shell::AppHandle& app, std::optional<std::string> version);

}  // namespace brenvik
