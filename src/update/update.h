#pragma once
// Updates: UpdateState and its phase, the periodic and on-demand check, the popover,
// and the update commands.
//
// Command bodies: the dispatcher has already decoded the arguments and checked raw
// bodies; each body answers through its Responder exactly once, now or later from any
// thread. Unless a comment says otherwise a body is called on the UI thread and must
// not block: long work goes to a thread of its own.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "shell/app.h"
#include "shell/bridge.h"

namespace brenvik {

struct UpdatePhase {
  enum class Kind { Idle, Checking, Installing, Failed };
  Kind kind = Kind::Idle;
  std::uint64_t received = 0;  // Installing: bytes so far
  std::uint64_t total = 0;     // Installing: 0 when unknown
  std::string error;           // Failed: the message
};

// Shows (with a version) or removes (without) the tray's update notice; the update
// check cannot reach the tray itself. Any thread.
using UpdateNoticeHook = std::function<void(const shell::AppHandle&, std::optional<std::string> version)>;

// Registers UpdateState (phase idle, `just_updated` false) with the hook through which
// a finished check shows its result in the tray. Called by run().
void manage_update_state(shell::Builder& builder, UpdateNoticeHook on_notice = {});

// The `just_updated` flag of UpdateState: set by the version bookkeeping of setup
// when the recorded last version changed from a non-empty value.
void set_just_updated(const shell::AppHandle& app, bool value);
bool just_updated(const shell::AppHandle& app);

// With a version: the tray's update item and tooltip name it; without: they are
// removed. Does nothing before the tray exists; tray failures are ignored.
void show_update_notice(const shell::AppHandle& app, std::optional<std::string> version);

// A copy of the current phase, taken under the phase lock.
UpdatePhase read_update_phase(const shell::AppHandle& app);

// Shows the `update` popover, creating it next to the tray icon when missing; a
// creation failure is written as "[update] cannot create the update popover: {}".
void show_update_popover(const shell::AppHandle& app);

// Clears `just_updated`, turns a failed phase back to idle (with "update:status") and
// hides the `update` window; failures ignored.
void hide_update_popover(const shell::AppHandle& app);

// Whether a show of the popover was asked and it was not hidden since: a page of the
// popover that loads again (after a rest, after its web process ended) may show it
// only then.
bool update_popover_asked(const shell::AppHandle& app);

// Thread body started by setup; never returns. Waits 20 s, then checks hourly when
// due and `checkUpdates` is on.
void check_updates_periodically(shell::AppHandle app);

// Command bodies. check_for_updates runs on a worker of the shell's async runtime
// (the dispatcher spawns it there) and may block it until the check has ended.
void update_status(const shell::AppHandle& app, shell::Responder r);
void check_for_updates(const shell::AppHandle& app, shell::Responder r);
void install_update(const shell::AppHandle& app, shell::Responder r);
void dismiss_update(const shell::AppHandle& app, shell::Responder r);

}  // namespace brenvik
