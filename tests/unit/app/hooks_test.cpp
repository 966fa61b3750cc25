// The window-event and run-event hooks.
#include <gtest/gtest.h>

#include <fstream>

#include "app_fixture.h"
#include "app/commands.h"

namespace brenvik {
namespace {

using Hooks = testing_app::AppFixture;
using shell::WindowEvent;

// The hook reports through the event it is handed: it may mark the close as prevented, and the
// caller reads that mark afterwards. For the welcome window it saves the flag and lets the close
// proceed.
TEST_F(Hooks, ClosingWelcomeRecordsItOnce) {
  WindowEvent close(WindowEvent::Kind::CloseRequested);
  on_window_event(*app, "welcome", close);
  EXPECT_FALSE(close.close_prevented());
  ASSERT_TRUE(snapshot_settings(settings()).welcomeShown);
  ASSERT_TRUE(std::filesystem::exists(settings_file()));

  // Already recorded (e.g. by dismiss_welcome): the close writes nothing more.
  { std::ofstream(settings_file(), std::ios::trunc) << "marker"; }
  WindowEvent again(WindowEvent::Kind::CloseRequested);
  on_window_event(*app, "welcome", again);
  std::ifstream in(settings_file());
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "marker");
}

// The write error must not trap the user in the window: the close still goes through, while the
// flag stays false because nothing was saved.
TEST_F(Hooks, ClosingWelcomeWithAFailedSaveKeepsTheFlagOff) {
  { std::ofstream(dir / "config") << "not a folder"; }
  WindowEvent close(WindowEvent::Kind::CloseRequested);
  on_window_event(*app, "welcome", close);
  EXPECT_FALSE(close.close_prevented());
  EXPECT_FALSE(snapshot_settings(settings()).welcomeShown);
}

// The refusal depends on the window's label. Closing these windows doesn't write the settings file
// either, unlike closing the welcome window.
TEST_F(Hooks, MainRefusesToCloseOthersDoNot) {
  WindowEvent main_close(WindowEvent::Kind::CloseRequested);
  on_window_event(*app, "main", main_close);
  EXPECT_TRUE(main_close.close_prevented());
  for (const char* label : {"editor", "recorder", "overlay-1", "update"}) {
    WindowEvent ev(WindowEvent::Kind::CloseRequested);
    on_window_event(*app, label, ev);
    EXPECT_FALSE(ev.close_prevented()) << label;
  }
  EXPECT_FALSE(std::filesystem::exists(settings_file()));
}

TEST_F(Hooks, OnlyExitRequestsWithACodeGoThrough) {
  shell::RunEvent no_code(shell::RunEvent::Kind::ExitRequested, std::nullopt);
  on_run_event(*app, no_code);
  EXPECT_TRUE(no_code.exit_prevented());
  // Zero is in the list because it is a code like the others. The hook must ask whether a code is
  // present, not whether it is non-zero, or a normal exit with 0 would be blocked.
  for (int code : {0, 1, shell::kRestartExitCode}) {
    shell::RunEvent with_code(shell::RunEvent::Kind::ExitRequested, code);
    on_run_event(*app, with_code);
    EXPECT_FALSE(with_code.exit_prevented()) << code;
  }
}

}  // namespace
}  // namespace brenvik
