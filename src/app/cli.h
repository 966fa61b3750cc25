#pragma once
// The command line of the first start and of every second launch.
#include <functional>
#include <string>
#include <vector>

#include "shell/app.h"

namespace brenvik {

enum class CliFlag { Capture, CaptureFull, Cancel, Record, RecordFull, StopRecord };

// What a command line asks for, decided before anything acts.
struct CliDecision {
  enum class Kind {
    Nothing,
    ShowMain,  // a second launch without a flag (and without "--minimized")
    Refuse,    // a trigger flag while command-line triggers are off
    Act,       // `flag` acts
  };
  Kind kind = Kind::Nothing;
  CliFlag flag = CliFlag::Capture;
  bool operator==(const CliDecision&) const = default;
};

// `args` starts with the program path. Flags match whole arguments exactly; the
// first present in the order --capture, --capture-full, --cancel, --record,
// --record-full, --stop-record acts. `cli_triggers` is asked only when a trigger
// flag is present.
CliDecision decide_cli(const std::vector<std::string>& args, bool second_launch,
                       const std::function<bool()>& cli_triggers);

// "[cli] {} ignored: enable \"Allow command-line triggers\" in Settings" without the tag:
// the arguments after the first joined by blanks.
std::string cli_refusal_notice(const std::vector<std::string>& args);
inline constexpr const char* kCliRefusedMessage =
    "Command-line triggers are off. Turn on \"Allow command-line triggers\" under System to use them.";

// Acts on a command line: on the UI thread at start (second_launch false) and on
// the session-bus thread for a second launch (second_launch true).
void handle_cli_args(const shell::AppHandle& app, const std::vector<std::string>& args,
                     bool second_launch);

// The single-instance callback: the second launch's arguments (without the program
// path) and its working directory, which is not used.
void on_second_instance(const shell::AppHandle& app, std::vector<std::string> args, std::string cwd);

}  // namespace brenvik
