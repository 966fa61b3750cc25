// The update phase as the check, the install request and the popover's hiding share
// it, on a bare application core (no display, no network but a closed local port).
#include <gtest/gtest.h>

#include <vector>

#include "../app/app_fixture.h"
#include "app/run.h"
#include "update/install.h"
#include "update/manifest.h"
#include "update/state.h"

namespace brenvik {
namespace {

using Kind = UpdatePhase::Kind;

// Adds the update state to the shared application fixture and, in builds with test hooks, records
// the phase of every status event.
class Phase : public testing_app::AppFixture {
 protected:
  void SetUp() override {
    // The base comes first because the next step already uses `app`.
    AppFixture::SetUp();
    ASSERT_TRUE(app->manage(std::make_shared<UpdateState>()));
#if BRENVIK_TEST_HOOKS
    // Without the hooks `phases` stays empty, so a test that expects recorded entries needs the
    // same guard.
    app->set_emit_observer([this](const std::string&, const std::string& event, const shell::Json& payload) {
      if (event == "update:status") phases.push_back(payload["phase"].dump());
    });
#endif
  }
  std::vector<std::string> phases;  // the "phase" objects of emitted statuses
  const std::string closed = "https://127.0.0.1:9/version.json";
};

TEST_F(Phase, RequestsDuringAnInstallChangeNothing) {
  set_update_phase(*app, installing_phase(5, 10));
  // Drops what the preparation itself emitted, leaving only what the requests cause.
  phases.clear();
  auto r = check_version_manifest(*app, closed);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "An update is being installed.");
  spawn_update_install(*app, closed);
  // The install request returns nothing to check, so the untouched 5 of 10 shows that it did not
  // restart the progress.
  EXPECT_EQ(serialize_update_phase(read_update_phase(*app)), R"({"phase":"installing","received":5,"total":10})");
  EXPECT_TRUE(phases.empty());
  EXPECT_FALSE(std::filesystem::exists(settings_file()));
}

TEST_F(Phase, AFailedCheckReplacesAnEarlierFailureAndRecordsNothing) {
  set_update_phase(*app, failed_phase("old"));
  phases.clear();
  auto r = check_version_manifest(*app, closed);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Cannot reach " + closed + ": error sending request for url (" + closed + ")");
  // The failure goes to the caller only: the phase ends idle, neither back at "old" nor holding
  // the new error.
  EXPECT_EQ(read_update_phase(*app).kind, Kind::Idle);
#if BRENVIK_TEST_HOOKS
  EXPECT_EQ(phases, (std::vector<std::string>{R"({"phase":"checking"})", R"({"phase":"idle"})"}));
#endif
  EXPECT_FALSE(std::filesystem::exists(settings_file()));
}

TEST_F(Phase, LosingTheFocusHidesOnlyOutsideAnInstall) {
  set_just_updated(*app, true);
  set_update_phase(*app, installing_phase(0, 0));
  // `false` stands for the focus being lost. The same event is sent twice below, so only the phase
  // can account for the different outcomes.
  shell::WindowEvent lost(shell::WindowEvent::Kind::Focus, false);
  on_window_event(*app, "update", lost);
  EXPECT_EQ(read_update_phase(*app).kind, Kind::Installing);
  EXPECT_TRUE(just_updated(*app));

  set_update_phase(*app, failed_phase("boom"));
  on_window_event(*app, "update", lost);
  EXPECT_EQ(read_update_phase(*app).kind, Kind::Idle);
  // The note of a finished update goes together with the failure, though it outlived the same
  // event during the install.
  EXPECT_FALSE(just_updated(*app));

  // Dismissing in another phase leaves the phase alone and answers null.
  set_update_phase(*app, UpdatePhase{Kind::Checking, 0, 0, {}});
  EXPECT_EQ((*call("dismiss_update", shell::Json()).slot)->text, "null");
  EXPECT_EQ(read_update_phase(*app).kind, Kind::Checking);
}

}  // namespace
}  // namespace brenvik
