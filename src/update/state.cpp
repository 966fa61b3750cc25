/*
 * Keeps the update phase and the just-updated flag, and joins them with the saved settings into
 * the status that windows receive. The phase setters end in set_update_phase_if, which swaps the
 * phase under the lock and then emits a freshly built status; update_status answers the same JSON
 * on request. The state is looked up in the application on each call, and when it is not managed
 * the setters do nothing and the readers give defaults.
 */
#include "update/state.h"

#include <nlohmann/json.hpp>

#include "base/ignore_failure.h"
#include "base/settings.h"
#include "update/config.h"
#include "base/version.h"

namespace brenvik {
namespace {

using Ordered = nlohmann::ordered_json;

// The keys follow the kind: received and total stand only while installing, error only after a
// failure, so a reader must look at phase first.
Ordered phase_json(const UpdatePhase& p) {
  Ordered j;
  switch (p.kind) {
    case UpdatePhase::Kind::Idle: j["phase"] = "idle"; break;
    case UpdatePhase::Kind::Checking: j["phase"] = "checking"; break;
    case UpdatePhase::Kind::Installing:
      j["phase"] = "installing";
      j["received"] = p.received;
      j["total"] = p.total;
      break;
    case UpdatePhase::Kind::Failed:
      j["phase"] = "failed";
      j["error"] = p.error;
      break;
  }
  return j;
}

UpdateState* state_of(const shell::AppHandle& app) { return app.try_state<UpdateState>(); }

}  // namespace

std::string serialize_update_phase(const UpdatePhase& phase) { return phase_json(phase).dump(); }

std::string serialize_update_status(const UpdateStatus& s) {
  Ordered j;
  j["currentVersion"] = s.currentVersion;
  j["available"] = s.available;
  j["checkedAt"] = s.checkedAt;
  j["phase"] = phase_json(s.phase);
  j["justUpdated"] = s.justUpdated;
  // Invalid UTF-8 in a hand-edited setting is replaced rather than thrown on.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Registers two managed states, UpdateState and the updater's configuration; open_updater looks up
// the second.
void manage_update_state(shell::Builder& builder, UpdateNoticeHook on_notice) {
  auto state = std::make_shared<UpdateState>();
  state->on_notice = std::move(on_notice);
  builder.manage(state);
  update::manage_updater(builder, update::updater_config());
}

void show_update_notice(const shell::AppHandle& app, std::optional<std::string> version) {
  if (auto* s = state_of(app); s && s->on_notice) s->on_notice(app, std::move(version));
}

// Emits nothing itself: windows learn the new value with the next status.
void set_just_updated(const shell::AppHandle& app, bool value) {
  if (auto* s = state_of(app)) s->just_updated.store(value);
}

bool just_updated(const shell::AppHandle& app) {
  auto* s = state_of(app);
  return s && s->just_updated.load();
}

UpdatePhase read_update_phase(const shell::AppHandle& app) {
  auto* s = state_of(app);
  if (!s) return {};
  std::lock_guard lock(s->mu);
  return s->phase;
}

// The parts are read one after another, not in one snapshot, so the phase may change between two
// reads. Without SettingsState, available stays empty and checkedAt stays 0.
UpdateStatus build_update_status(const shell::AppHandle& app) {
  UpdateStatus st;
  if (auto* settings = app.try_state<SettingsState>()) {
    Settings copy = snapshot_settings(*settings);
    st.available = copy.updateAvailable;
    st.checkedAt = copy.updateCheckedAt;
  }
  st.phase = read_update_phase(app);
  st.currentVersion = running_version().text();
  st.justUpdated = just_updated(app);
  return st;
}

void emit_update_status(const shell::AppHandle& app) {
  // Parsed with exceptions off: text that does not parse comes back discarded, and nothing is
  // emitted.
  auto payload = shell::OrderedJson::parse(serialize_update_status(build_update_status(app)), nullptr, false);
  if (!payload.is_discarded()) ignore_failure("update:status", app.emit("update:status", payload));
}

void set_update_phase(const shell::AppHandle& app, UpdatePhase phase) {
  (void)set_update_phase_if(app, [](const UpdatePhase&) { return true; }, std::move(phase));
}

bool set_update_phase_if(const shell::AppHandle& app, const std::function<bool(const UpdatePhase&)>& when,
                         UpdatePhase phase) {
  auto* s = state_of(app);
  if (!s) return false;
  {
    // The lock ends with this block because emit_update_status takes the same mutex through
    // read_update_phase, and std::mutex is not recursive: emitting inside would deadlock. `when`
    // runs under the lock too, so it must judge the phase it is given and not read it through the
    // application.
    std::lock_guard lock(s->mu);
    if (!when(s->phase)) return false;
    s->phase = std::move(phase);
  }
  emit_update_status(app);
  return true;
}

void update_status(const shell::AppHandle& app, shell::Responder r) {
  r.json_text(serialize_update_status(build_update_status(app)));
}

}  // namespace brenvik
