// Command-line triggers: the first flag in a fixed order acts, trigger flags only
// while the user allows them.
#include "app/cli.h"

#include <array>
#include <string_view>
#include <utility>

#include "app/commands.h"
#include "base/diag.h"
#include "base/ignore_failure.h"
#include "app/hotkeys.h"
#include "app/tray.h"
#include "capture/capture.h"
#include "record/record.h"
#include "update/update.h"
#include "base/settings.h"

namespace brenvik {
namespace {

// The order is the priority: with "--record --capture", `--capture` acts because it stands first
// here, whatever the order typed.
constexpr std::array<std::pair<std::string_view, CliFlag>, 6> kFlagOrder{{
    {"--capture", CliFlag::Capture},
    {"--capture-full", CliFlag::CaptureFull},
    {"--cancel", CliFlag::Cancel},
    {"--record", CliFlag::Record},
    {"--record-full", CliFlag::RecordFull},
    {"--stop-record", CliFlag::StopRecord},
}};

// Cancel and StopRecord are left out, so ending something works even while command-line triggers
// are off.
bool is_trigger(CliFlag f) {
  return f == CliFlag::Capture || f == CliFlag::CaptureFull || f == CliFlag::Record ||
         f == CliFlag::RecordFull;
}

// Index 0 is the program path and is skipped. Whole arguments are compared, so "--record-full"
// does not count as "--record".
bool present(const std::vector<std::string>& args, std::string_view flag) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == flag) return true;
  }
  return false;
}

}  // namespace

CliDecision decide_cli(const std::vector<std::string>& args, bool second_launch,
                       const std::function<bool()>& cli_triggers) {
  if (args.empty()) return {second_launch ? CliDecision::Kind::ShowMain : CliDecision::Kind::Nothing};
  bool any_trigger = false;
  for (const auto& [name, f] : kFlagOrder) {
    // All flags are looked at before one is chosen. With triggers off, "--cancel --record" is
    // therefore refused as a whole, though `--cancel` alone would act.
    if (is_trigger(f) && present(args, name)) any_trigger = true;
  }
  if (any_trigger && !cli_triggers()) return {CliDecision::Kind::Refuse};
  for (const auto& [name, f] : kFlagOrder) {
    if (present(args, name)) return {CliDecision::Kind::Act, f};
  }
  // A first launch without a flag asks for nothing here; only a second launch brings up the main
  // window, unless it carries "--minimized".
  if (!second_launch || present(args, "--minimized")) return {CliDecision::Kind::Nothing};
  return {CliDecision::Kind::ShowMain};
}

std::string cli_refusal_notice(const std::vector<std::string>& args) {
  std::string joined;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (i > 1) joined += ' ';
    joined += lossy_utf8(args[i]);
  }
  return joined + " ignored: enable \"Allow command-line triggers\" in Settings";
}

void handle_cli_args(const shell::AppHandle& app, const std::vector<std::string>& args,
                     bool second_launch) {
  // Settings that are not available yet count as triggers off. Capturing `app` by reference is
  // fine because decide_cli calls this only before it returns.
  auto triggers = [&app] {
    auto* state = app.try_state<SettingsState>();
    return state && snapshot_settings(*state).cliTriggers;
  };
  CliDecision d = decide_cli(args, second_launch, triggers);
  switch (d.kind) {
    case CliDecision::Kind::Nothing:
      return;
    case CliDecision::Kind::ShowMain:
      show_main_window(app);
      return;
    // The refusal is both logged and sent to the pages as an event, with the main window brought
    // up in between.
    case CliDecision::Kind::Refuse:
      log_tagged("cli", cli_refusal_notice(args));
      show_main_window(app);
      ignore_failure("capture-error", app.emit("capture-error", kCliRefusedMessage));
      return;
    case CliDecision::Kind::Act:
      break;
  }
  for (const auto& [name, f] : kFlagOrder) {
    if (f == d.flag) debug("cli: " + std::string(name));
  }
  switch (d.flag) {
    case CliFlag::Capture:
      spawn_capture_session(app, false, false);
      break;
    case CliFlag::CaptureFull:
      start_fullscreen_capture(app);
      break;
    case CliFlag::Cancel:
      (void)reset_capture_session(app);
      break;
    // Works as a toggle: it stops a running recording, otherwise it opens a capture session with
    // the last argument true, where `--capture` passes false.
    case CliFlag::Record:
      if (is_recording(app)) {
        spawn_finish_recording(app, FinishAction::Stop);
      } else {
        spawn_capture_session(app, false, true);
      }
      break;
    case CliFlag::RecordFull:
      start_record_fullscreen(app);
      break;
    case CliFlag::StopRecord:
      spawn_finish_recording(app, FinishAction::Stop);
      break;
  }
}

void on_second_instance(const shell::AppHandle& app, std::vector<std::string> args, std::string) {
  // Joined before the program name is inserted, so the log line shows just what the second launch
  // passed.
  std::string joined;
  for (const auto& a : args) joined += " " + lossy_utf8(a);
  // handle_cli_args expects the program path first, as at start.
  args.insert(args.begin(), "brenvik");
  handle_cli_args(app, args, true);
  debug("second launch handled:" + joined);
}

}  // namespace brenvik
