// The tray's menus, looks, timer threads and update item over a fake tray.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "app/tray.h"
#include "deadline.h"

using namespace brenvik;
using namespace std::chrono_literals;

namespace {

// A tray that keeps its menus as lists and runs "UI thread" sections one at a time.
class FakeTray final : public TrayPlatform {
 public:
  // Items and separators share one table; a separator has neither id nor text.
  struct Entry {
    std::string id, text;
    bool enabled = true, separator = false;
  };

  Result<Handle> item(const std::string& id, const std::string& text, bool enabled) override {
    std::lock_guard l(mu_);
    // Setting fail_item_ to an id makes the creation of that one item fail, which lets a test
    // break a build halfway.
    if (fail_item_ == id) return err("no more items");
    entries_[next_] = {id, text, enabled, false};
    // Items, separators and menus draw their handles from the same counter, starting at 1, so the
    // initial 0 in shown_menu_ never matches a menu.
    return next_++;
  }
  Result<Handle> separator() override {
    std::lock_guard l(mu_);
    entries_[next_] = {"", "", true, true};
    return next_++;
  }
  Result<Handle> menu(const std::vector<Handle>& e) override {
    std::lock_guard l(mu_);
    menus_[next_] = e;
    return next_++;
  }
  Result<void> insert(Handle m, Handle i, std::size_t pos) override {
    std::lock_guard l(mu_);
    auto& v = menus_.at(m);
    // A position beyond the end is clamped to the size and appends, where an unclamped iterator
    // would be undefined.
    v.insert(v.begin() + std::ptrdiff_t(std::min(pos, v.size())), i);
    return ok();
  }
  Result<void> remove(Handle m, Handle i) override {
    std::lock_guard l(mu_);
    // This takes the handle out of the menu but keeps its entry, so the same item can be inserted
    // again later.
    std::erase(menus_.at(m), i);
    return ok();
  }
  Result<void> set_text(Handle i, const std::string& t) override {
    std::lock_guard l(mu_);
    entries_.at(i).text = t;
    return ok();
  }
  void release(const std::vector<Handle>& hs) override {
    std::lock_guard l(mu_);
    // Released handles are merely recorded. Their entries stay, so tests can count releases
    // without upsetting the menus.
    for (auto h : hs) released_.push_back(h);
  }
  Result<void> create_icon(shell::TrayIconConfig c) override {
    std::lock_guard l(mu_);
    icon_ = true;
    shown_menu_ = c.menu;
    tooltip_ = c.tooltip;
    picture_ = c.icon;
    handler_ = c.on_menu_event;
    return ok();
  }
  bool icon_exists(const std::string& id) override {
    std::lock_guard l(mu_);
    return icon_ && id == "main";
  }
  Result<void> set_menu(const std::string&, Handle m) override {
    std::lock_guard l(mu_);
    shown_menu_ = m;
    return ok();
  }
  Result<void> set_icon(const std::string&, const std::optional<shell::Icon>& i) override {
    std::lock_guard l(mu_);
    picture_ = i;
    return ok();
  }
  Result<void> set_title(const std::string&, const std::string& t) override {
    std::lock_guard l(mu_);
    title_ = t;
    return ok();
  }
  Result<void> set_tooltip(const std::string&, const std::string& t) override {
    std::lock_guard l(mu_);
    tooltip_ = t;
    return ok();
  }
  bool on_ui(const std::function<void()>& f) override {
    // The section runs at once on the calling thread under ui_, not mu_. The other methods lock
    // mu_, which isn't recursive, so holding it here would deadlock as soon as f called one of
    // them. ui_ is recursive so that a section may enter on_ui again.
    std::lock_guard l(ui_);
    f();
    return true;
  }

  // What a panel would show.
  std::vector<std::string> shown() {
    std::lock_guard l(mu_);
    std::vector<std::string> out;
    for (auto h : menus_.at(shown_menu_)) {
      const auto& e = entries_.at(h);
      // Disabled items appear in parentheses and separators as "-", so one list of strings can
      // check order, text and state together.
      out.push_back(e.separator ? "-" : e.enabled ? e.text : "(" + e.text + ")");
    }
    return out;
  }
  std::string title() { std::lock_guard l(mu_); return title_; }
  std::string tooltip() { std::lock_guard l(mu_); return tooltip_; }
  std::optional<shell::Icon> picture() { std::lock_guard l(mu_); return picture_; }
  std::size_t released() { std::lock_guard l(mu_); return released_.size(); }
  // Runs the stored handler on the test's own thread and without the lock; it needs create_icon to
  // have been called first.
  void click(const std::string& id) { handler_(id); }
  std::string fail_item_;

 private:
  std::recursive_mutex ui_;
  std::mutex mu_;
  Handle next_ = 1;
  std::map<Handle, Entry> entries_;
  std::map<Handle, std::vector<Handle>> menus_;
  std::vector<Handle> released_;
  bool icon_ = false;
  Handle shown_menu_ = 0;
  std::string title_, tooltip_;
  std::optional<shell::Icon> picture_;
  shell::TrayMenuHandler handler_;
};

// No text is in parentheses, so the idle menu is expected to have every item enabled.
const std::vector<std::string> kIdle = {"Capture Region", "Capture Full Screen", "-", "Record Region",
                                        "Record Full Screen", "-", "Settings…", "-", "Quit"};

// Stands in for the program behind the tray. Timer threads call back into it, so status, update
// and now are read and written under mu, and the rig has to outlive those threads. The clock
// stands still: elapsed time comes from the start value a test chooses.
struct Rig {
  std::shared_ptr<FakeTray> fake = std::make_shared<FakeTray>();
  std::mutex mu;
  RecordingStatus status;
  std::string update;
  std::uint64_t now = 1'000'000'000;
  std::vector<std::string> clicks;
  std::shared_ptr<TrayItems> tray;

  // Passing false leaves tray null, for the test that expects make() to fail; the destructor then
  // has nothing to stop.
  explicit Rig(bool build = true) {
    if (build) tray = make().value();
  }
  Result<std::shared_ptr<TrayItems>> make() {
    TrayHost h;
    h.recording_status = [this] { std::lock_guard l(mu); return status; };
    h.update_available = [this] { std::lock_guard l(mu); return update; };
    h.now_ms = [this] { std::lock_guard l(mu); return now; };
    h.on_menu_event = [this](const std::string& id) { clicks.push_back(id); };
    // One pixel wide, so a test can tell it from the 36-pixel recording icon by its width.
    h.default_icon = shell::Icon{1, 1, {1, 2, 3, 4}};
    return build_tray(fake, std::move(h));
  }
  void recording(bool on, std::uint64_t started) {
    std::lock_guard l(mu);
    status = {on, started, on ? "/v.mp4" : ""};
  }
  // Back to idle, and every timer thread gone, so nothing outlives the rig.
  ~Rig() {
    if (!tray) return;
    // Idle mode makes the timers finish, and the wait below has no time limit: a thread that went
    // on would otherwise call lambdas holding a destroyed rig.
    switch_tray_mode(tray, false);
    while (tray->live_timers.load() != 0) std::this_thread::sleep_for(10ms);
  }
};

bool eventually(const std::function<bool()>& pred) { return test::wait_for_state(pred); }

}  // namespace

TEST(TrayTimer, ElapsedTextAndTimerLine) {
  struct Case { std::uint64_t ms; const char* text; };
  // Partial seconds are cut off, not rounded: 59,999 ms is still 00:59. Hours appear from
  // 3,600,000 ms on and aren't padded. 36,123,000 ms is 10 hours plus 123 seconds, hence 10:02:03.
  for (Case c : {Case{0, "Recording 00:00"}, Case{59'999, "Recording 00:59"}, Case{61'000, "Recording 01:01"},
                 Case{3'599'999, "Recording 59:59"}, Case{3'600'000, "Recording 1:00:00"},
                 Case{36'123'000, "Recording 10:02:03"}}) {
    EXPECT_EQ(format_recording_timer(c.ms), c.text) << c.ms;
  }
  EXPECT_EQ(elapsed_since(5'000, 2'000), 3'000u);
  // A start later than now gives 0; a plain unsigned subtraction would wrap to a huge duration.
  EXPECT_EQ(elapsed_since(2'000, 5'000), 0u);
}

TEST(TrayIcon, RedDiscPixels) {
  shell::Icon icon = recording_icon();
  ASSERT_EQ(icon.width, 36);
  ASSERT_EQ(icon.height, 36);
  ASSERT_EQ(icon.rgba.size(), 5184u);
  // Four bytes per pixel, row by row, alpha last: for column 24, row 24 that is (24 * 36 + 24) * 4
  // + 3 = 3555.
  auto alpha = [&](int c, int r) { return int(icon.rgba[(r * 36 + c) * 4 + 3]); };
  struct Case { int c, r, a; };
  // The values 47 and 239 lie on the rim, where a pixel is partly covered. The pairs at columns 26
  // and 27 and at rows 8 and 9 pin where the disc ends.
  for (Case p : {Case{0, 0, 0}, Case{17, 17, 255}, Case{18, 18, 255}, Case{24, 24, 47}, Case{12, 11, 239},
                 Case{27, 18, 0}, Case{18, 8, 0}, Case{26, 18, 255}, Case{18, 9, 255}}) {
    EXPECT_EQ(alpha(p.c, p.r), p.a) << p.c << "," << p.r;
  }
  // The colour is the same in each pixel, transparent ones included, so the shape lives in the
  // alpha alone.
  for (std::size_t i = 0; i < icon.rgba.size(); i += 4) {
    ASSERT_EQ(icon.rgba[i], 255);
    ASSERT_EQ(icon.rgba[i + 1], 59);
    ASSERT_EQ(icon.rgba[i + 2], 48);
  }
}

TEST(TrayMenus, BuildShowsIdleMenuAndRecordingMenuSharesItems) {
  Rig rig;
  EXPECT_EQ(rig.fake->shown(), kIdle);
  EXPECT_EQ(rig.fake->tooltip(), "Brenvik");
  EXPECT_EQ(rig.fake->title(), "");
  rig.recording(true, rig.now);
  // The look must be right as soon as the switch returns: the checks below don't wait for a timer
  // tick. The start equals now, so the elapsed time is 00:00.
  switch_tray_mode(rig.tray, true);
  EXPECT_EQ(rig.fake->shown(),
            (std::vector<std::string>{"(Recording 00:00)", "-", "Stop && Copy to Clipboard", "Stop",
                                      "Cancel Recording", "-", "Settings…", "-", "Quit"}));
  EXPECT_EQ(rig.fake->title(), "00:00");
  EXPECT_EQ(rig.fake->tooltip(), "Brenvik – recording 00:00");
  ASSERT_TRUE(rig.fake->picture());
  EXPECT_EQ(rig.fake->picture()->width, 36);
  // Clicks reach the program's handler with the item's id.
  rig.fake->click("stop_copy");
  EXPECT_EQ(rig.clicks, std::vector<std::string>{"stop_copy"});
}

// The error of the failed item reaches the caller unchanged, and the handles made before it are
// given back. The idle menu has nine entries, so a count above ten reaches beyond what that menu
// alone holds.
TEST(TrayMenus, FailedBuildReleasesWhatWasMade) {
  Rig rig(false);
  rig.fake->fail_item_ = "stop_record";
  auto r = rig.make();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "no more items");
  EXPECT_GT(rig.fake->released(), 10u);
}

TEST(TrayModes, SwitchingTwiceLeavesOneTimerAndIdleEndsIt) {
  Rig rig;
  // With the clock standing still, a start 65,000 ms back reads as 01:05 at each tick.
  rig.recording(true, rig.now - 65'000);
  switch_tray_mode(rig.tray, true);
  switch_tray_mode(rig.tray, true);
  // The first thread ends at its next tick; the second keeps the look current.
  EXPECT_TRUE(eventually([&] { return rig.tray->live_timers.load() == 1; }));
  EXPECT_TRUE(eventually([&] { return rig.fake->title() == "01:05"; }));
  EXPECT_EQ(rig.fake->shown().front(), "(Recording 01:05)");

  {
    // A timer thread is still running and may read the rig, so the change needs the lock.
    std::lock_guard l(rig.mu);
    rig.update = "1.1.0";
  }
  switch_tray_mode(rig.tray, false);
  EXPECT_TRUE(eventually([&] { return rig.tray->live_timers.load() == 0; }));
  EXPECT_EQ(rig.fake->shown(), kIdle);
  EXPECT_EQ(rig.fake->title(), "");
  // The version comes from the host's update_available, asked on the return to idle.
  // apply_update_notice was never called here, so the tooltip changes while the menu stays as it
  // was.
  EXPECT_EQ(rig.fake->tooltip(), "Brenvik – version 1.1.0 available");
  ASSERT_TRUE(rig.fake->picture());
  EXPECT_EQ(rig.fake->picture()->width, 1);  // the default icon again
}

TEST(TrayModes, TimerEndsWhenTheRecordingIsGone) {
  Rig rig;
  rig.recording(true, rig.now);
  switch_tray_mode(rig.tray, true);
  // The mode isn't switched this time. The timer has to notice by itself, from the host's status,
  // that nothing is being recorded, and end.
  rig.recording(false, 0);
  EXPECT_TRUE(eventually([&] { return rig.tray->live_timers.load() == 0; }));
}

TEST(TrayModes, StartInTheFutureShowsZero) {
  Rig rig;
  // The start lies one hour ahead of the clock, as after a clock change; the display must hold at
  // 00:00 instead of wrapping.
  rig.recording(true, rig.now + 3'600'000);
  switch_tray_mode(rig.tray, true);
  ASSERT_TRUE(rig.fake->set_title("main", ""));  // so a tick shows itself
  EXPECT_TRUE(eventually([&] { return rig.fake->title() == "00:00"; }));
  EXPECT_EQ(rig.fake->shown().front(), "(Recording 00:00)");
  EXPECT_EQ(rig.fake->tooltip(), "Brenvik – recording 00:00");
}

TEST(TrayUpdate, ItemComesFirstOnceAndGoes) {
  Rig rig;
  apply_update_notice(*rig.tray, "1.1.0");
  // A second notice updates the item already there. Inserting again would leave two update lines
  // and two separators at the top.
  apply_update_notice(*rig.tray, "1.2.0");
  std::vector<std::string> with = {"Update to Brenvik 1.2.0…", "-"};
  with.insert(with.end(), kIdle.begin(), kIdle.end());
  EXPECT_EQ(rig.fake->shown(), with);
  EXPECT_EQ(rig.fake->tooltip(), "Brenvik – version 1.2.0 available");

  // While recording the item stays in the idle menu and the tooltip is left alone.
  rig.recording(true, rig.now);
  switch_tray_mode(rig.tray, true);
  // The menu on show is the recording one, so the new text becomes visible after the switch back
  // to idle, below.
  apply_update_notice(*rig.tray, "1.3.0");
  EXPECT_EQ(rig.fake->tooltip(), "Brenvik – recording 00:00");
  rig.recording(false, 0);
  switch_tray_mode(rig.tray, false);
  EXPECT_EQ(rig.fake->shown().front(), "Update to Brenvik 1.3.0…");

  apply_update_notice(*rig.tray, std::nullopt);
  // Withdrawing a notice that is already gone must do nothing; the idle entries that moved back to
  // the top must not be removed in its place.
  apply_update_notice(*rig.tray, std::nullopt);
  EXPECT_EQ(rig.fake->shown(), kIdle);
  EXPECT_EQ(rig.fake->tooltip(), "Brenvik");
}
