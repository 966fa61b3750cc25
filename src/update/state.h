#pragma once
// UpdateState: the update phase behind one lock, `just_updated`, and the status that
// "update:status" and `update_status` carry.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "update/update.h"
#include "shell/app.h"

namespace brenvik {

struct UpdateState {
  std::mutex mu;
  UpdatePhase phase;  // under mu
  std::atomic<bool> just_updated{false};
  // The popover is asked to stand: set by each show, cleared when it is hidden. Its
  // page, which asks to be shown each time it loads, is shown only while it holds.
  std::atomic<bool> popover_asked{false};
  UpdateNoticeHook on_notice;  // set once at registration
};

struct UpdateStatus {
  std::string currentVersion;
  std::string available;
  std::uint64_t checkedAt = 0;
  UpdatePhase phase;
  bool justUpdated = false;
};

// {"phase":"idle"}, {"phase":"installing","received":…,"total":…}, … (compact, in order).
std::string serialize_update_phase(const UpdatePhase& phase);
// The status as compact JSON with its keys in order.
std::string serialize_update_status(const UpdateStatus& status);

UpdateStatus build_update_status(const shell::AppHandle& app);
// Builds, serialises and emits "update:status" to every window; failures are dropped.
void emit_update_status(const shell::AppHandle& app);
// Replaces the phase, then emits.
void set_update_phase(const shell::AppHandle& app, UpdatePhase phase);
// Replaces the phase, and then emits, only when `when` holds for the current one
// (tested under the same hold of the lock). Answers whether it replaced it.
bool set_update_phase_if(const shell::AppHandle& app, const std::function<bool(const UpdatePhase&)>& when,
                         UpdatePhase phase);

inline UpdatePhase installing_phase(std::uint64_t received, std::uint64_t total) {
  return {UpdatePhase::Kind::Installing, received, total, {}};
}
inline UpdatePhase failed_phase(std::string error) { return {UpdatePhase::Kind::Failed, 0, 0, std::move(error)}; }

}  // namespace brenvik
