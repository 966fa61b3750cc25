// The command line: which flag acts, when triggers are refused, and the notice.
#include <gtest/gtest.h>

#include "app/cli.h"

namespace brenvik {
namespace {

using Kind = CliDecision::Kind;

struct Case {
  std::vector<std::string> args;
  bool second_launch;
  bool triggers;
  CliDecision expected;
};

TEST(Cli, DecidesAsTheFixedOrderSays) {
  const CliDecision nothing{Kind::Nothing}, show{Kind::ShowMain}, refuse{Kind::Refuse};
  auto act = [](CliFlag f) { return CliDecision{Kind::Act, f}; };
  const std::vector<Case> cases = {
      {{}, false, true, nothing},
      {{}, true, true, show},
      {{"brenvik"}, false, true, nothing},
      {{"brenvik"}, true, false, show},
      {{"brenvik", "--minimized"}, true, false, nothing},
      {{"brenvik", "--minimized"}, false, false, nothing},
      {{"brenvik", "--minimized", "--cancel"}, true, false, act(CliFlag::Cancel)},
      // The order of the flags, not of the arguments, decides.
      {{"brenvik", "--record-full", "--capture"}, false, true, act(CliFlag::Capture)},
      {{"brenvik", "--stop-record", "--record"}, false, true, act(CliFlag::Record)},
      {{"brenvik", "--stop-record", "--cancel"}, false, false, act(CliFlag::Cancel)},
      {{"brenvik", "--record-full", "--capture-full"}, true, true, act(CliFlag::CaptureFull)},
      {{"brenvik", "--stop-record"}, false, false, act(CliFlag::StopRecord)},
      {{"brenvik", "--capture"}, true, true, act(CliFlag::Capture)},
      // Any trigger while they are off: nothing acts, --cancel included.
      {{"brenvik", "--capture", "--cancel"}, false, false, refuse},
      {{"brenvik", "--record-full"}, true, false, refuse},
      {{"brenvik", "--cancel", "--record"}, false, false, refuse},
      // Not flags: other case, a value, a single dash, a prefix.
      {{"brenvik", "--Capture"}, true, false, show},
      {{"brenvik", "--capture=1"}, true, false, show},
      {{"brenvik", "-capture"}, false, false, nothing},
      {{"brenvik", "--captur"}, true, true, show},
      {{"brenvik", "--capture-fullscreen"}, true, true, show},
      // The program path is not an argument.
      {{"--capture"}, true, true, show},
  };
  for (const auto& c : cases) {
    auto d = decide_cli(c.args, c.second_launch, [&] { return c.triggers; });
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    EXPECT_EQ(d, c.expected) << joined << (c.second_launch ? "(second)" : "(first)");
  }
}

TEST(Cli, TriggerSettingIsReadOnlyForTriggerFlags) {
  bool asked = false;
  auto probe = [&] {
    asked = true;
    return false;
  };
  EXPECT_EQ(decide_cli({"brenvik", "--cancel", "--stop-record"}, true, probe).kind, Kind::Act);
  EXPECT_FALSE(asked);
  EXPECT_EQ(decide_cli({"brenvik", "--record"}, true, probe).kind, Kind::Refuse);
  EXPECT_TRUE(asked);
}

TEST(Cli, RefusalNoticeNamesTheArguments) {
  EXPECT_EQ(cli_refusal_notice({"/usr/bin/brenvik", "--capture", "--cancel"}),
            "--capture --cancel ignored: enable \"Allow command-line triggers\" in Settings");
  // Bytes that are not UTF-8 reach the log as U+FFFD.
  EXPECT_EQ(cli_refusal_notice({"brenvik", "--record", "\xff"}),
            "--record \xEF\xBF\xBD ignored: enable \"Allow command-line triggers\" in Settings");
  EXPECT_STREQ(kCliRefusedMessage,
               "Command-line triggers are off. Turn on \"Allow command-line triggers\" under System to use them.");
}

}  // namespace
}  // namespace brenvik
