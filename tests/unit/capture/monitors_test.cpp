/*
 * Runs monitor listing, capture and server-image reading against fakes, so no real screen is
 * needed. A test fills a FakeLibrary with Specs, the code under test asks it for monitors, and
 * FakeMonitors built from those Specs answer or fail as told. Delays make grabs finish out of
 * order, and ids written into the pixels show which monitor an image came from. Listings and
 * recorded calls are guarded by mutexes because capture threads reach them too. The Wayland test
 * stands apart: it changes two environment variables and puts them back.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "capture/screen/monitors.h"
#include "capture/screen/screen_library.h"

using namespace brenvik;
using brenvik::screen::Image;

namespace {

// One monitor as a fake library reports it; an unset optional is a failed query.
struct Spec {
  std::uint32_t id = 1;
  std::optional<std::string> name = "M";
  std::optional<std::int32_t> x = 0, y = 0;
  std::optional<std::uint32_t> w = 100, h = 50;
  std::optional<float> scale = 1.0f;
  std::optional<bool> primary = false;
  int name_failures = 0;  // this many name queries fail before one succeeds
  std::optional<std::string> capture_error;
  std::chrono::milliseconds capture_delay{0};
  // The grab ends in an exception in place of a Result, for a capture thread that finishes without
  // an answer.
  bool capture_throws = false;
};

// Which capture call each monitor's grab was part of, by monitor id.
struct SeenCalls {
  std::mutex mu;
  // Plain pointers for identity checks; the library's begun list owns the calls.
  std::map<std::uint32_t, screen::CaptureCall*> seen;
};

class FakeMonitor final : public screen::Monitor {
 public:
  // Both pointers may be null, which switches off that record; otherwise they must outlive the
  // monitor.
  FakeMonitor(Spec s, int* name_calls, SeenCalls* calls = nullptr)
      : s_(std::move(s)), name_calls_(name_calls), calls_(calls) {}
  std::uint32_t id() const override { return s_.id; }
  Result<std::string> name() override {
    if (name_calls_) ++*name_calls_;
    // The count drops with each query: with 1 the first query fails and the second answers, with 2
    // both fail. An unset name fails however often it is asked for.
    if (s_.name_failures-- > 0 || !s_.name) return err("name unavailable");
    return *s_.name;
  }
  Result<std::int32_t> x() override { return s_.x ? Result<std::int32_t>(*s_.x) : err("no x"); }
  Result<std::int32_t> y() override { return s_.y ? Result<std::int32_t>(*s_.y) : err("no y"); }
  Result<std::uint32_t> width() override { return s_.w ? Result<std::uint32_t>(*s_.w) : err("width unreadable"); }
  Result<std::uint32_t> height() override { return s_.h ? Result<std::uint32_t>(*s_.h) : err("height unreadable"); }
  Result<float> scale() override { return s_.scale ? Result<float>(*s_.scale) : err("no scale"); }
  Result<bool> primary() override { return s_.primary ? Result<bool>(*s_.primary) : err("no primary"); }
  Result<Image> capture_in(screen::CaptureCall* call) override {
    if (calls_) {
      // The lock ends with this block, before capture() sleeps, so a slow grab does not hold up
      // the others.
      std::lock_guard lock(calls_->mu);
      calls_->seen[s_.id] = call;
    }
    return capture();
  }
  Result<Image> capture() override {
    // The delay comes first, so that failures and exceptions can be late as well as images.
    std::this_thread::sleep_for(s_.capture_delay);
    if (s_.capture_throws) throw std::runtime_error("boom");
    if (s_.capture_error) return err(*s_.capture_error);
    Image img;
    img.width = *s_.w;
    img.height = *s_.h;
    // The low byte of the id fills the whole image, so a single pixel byte identifies the monitor:
    // monitor 7 yields sevens.
    img.rgba.assign(std::size_t(img.width) * img.height * 4, std::uint8_t(s_.id));
    return img;
  }

 private:
  Spec s_;
  int* name_calls_;
  SeenCalls* calls_;
};

// Listings after the first come from `later` when it is set (monitor gone,
// listing failure inside a capture thread).
class FakeLibrary final : public screen::Library {
 public:
  std::vector<Spec> first;
  std::optional<std::vector<Spec>> later;
  std::optional<std::string> list_error, later_list_error;
  int name_calls = 0;
  // Server images: each reads back as `id` bytes, or fails with its error.
  bool server_images = false;
  std::map<std::uint32_t, std::string> server_errors;
  std::uint32_t slow_image = 0;  // this one answers last
  // When set, every capture begins a call of its own, and the grabs say which they got.
  bool shares_calls = false;
  SeenCalls calls;
  // Keeping the calls alive makes address comparison meaningful: a later call cannot reuse the
  // address of an earlier one.
  std::vector<std::shared_ptr<screen::CaptureCall>> begun;

  std::shared_ptr<screen::CaptureCall> begin_capture() override {
    if (!shares_calls) return nullptr;
    begun.push_back(std::make_shared<screen::CaptureCall>());
    return begun.back();
  }

  bool reads_server_images() override { return server_images; }
  Result<Image> read_server_image(std::uint32_t id, std::uint32_t w, std::uint32_t h) override {
    // Sleeping before the error lookup lets a failing read be the late one too.
    if (id == slow_image) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (auto it = server_errors.find(id); it != server_errors.end()) return err(it->second);
    Image img;
    img.width = w;
    img.height = h;
    img.rgba.assign(std::size_t(w) * h * 4, std::uint8_t(id));
    return img;
  }

  Result<screen::MonitorList> monitors() override {
    std::lock_guard lock(mu_);
    // Counted before the error checks, so a failed first listing still uses up the first turn.
    const bool is_first = listings_++ == 0;
    if (list_error) return err(*list_error);
    if (!is_first && later_list_error) return err(*later_list_error);
    const auto& specs = (!is_first && later) ? *later : first;
    screen::MonitorList out;
    // Each listing builds new monitors from copies of the Specs, so a name_failures count starts
    // over with the next listing.
    for (const auto& s : specs) out.push_back(std::make_unique<FakeMonitor>(s, &name_calls, &calls));
    return out;
  }

 private:
  std::mutex mu_;
  int listings_ = 0;
};

// Fields not passed keep the Spec defaults, among them the name M and no delay or failure.
Spec mon(std::uint32_t id, std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h,
         std::optional<float> scale) {
  Spec s;
  s.id = id;
  s.x = x;
  s.y = y;
  s.w = w;
  s.h = h;
  s.scale = scale;
  return s;
}

}  // namespace

TEST(MonitorInfoConversion, GeometryAndScaleTable) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Division uses the scale as read, while the stored scale is at least 0.1: position 10 at scale
  // 0.05 becomes 10 / 0.05 = 200, with 0.1 stored. Fractions are cut, so 1366 / 1.5 = 910.67
  // becomes 910 and -5 / 1.5 = -3.33 becomes -3. Results out of range stop at the type's limits:
  // 2000000000 / 0.125 ends at the signed 32-bit maximum, and a negative size ends at 0.
  struct Case {
    const char* what;
    std::int32_t px, py;
    std::uint32_t pw, ph;
    std::optional<float> scale;
    std::int32_t x, y;
    std::uint32_t w, h;
    float stored;
  } cases[] = {
      {"scale 2 right of a 2560 screen", 2560, 0, 2560, 1440, 2.0f, 1280, 0, 1280, 720, 2.0f},
      {"1.5 truncates toward zero", 1366, 0, 1366, 768, 1.5f, 910, 0, 910, 512, 1.5f},
      {"negative origin truncates toward zero", -1366, -5, 1366, 768, 1.5f, -910, -3, 910, 512, 1.5f},
      {"tiny scale stored as 0.1, divided by itself", 10, 5, 100, 50, 0.05f, 200, 100, 2000, 1000, 0.1f},
      {"unreadable scale means 1.0", -1920, 1080, 1920, 1080, std::nullopt, -1920, 1080, 1920, 1080, 1.0f},
      {"portrait at 1.75", 0, 0, 1080, 1920, 1.75f, 0, 0, 617, 1097, 1.75f},
      {"not-a-number scale", 100, 100, 100, 100, nan, 0, 0, 0, 0, 0.1f},
      {"negative scale gives no size", 100, -100, 100, 100, -1.0f, -100, 100, 0, 0, 0.1f},
      {"values past the range saturate", 2000000000, -2000000000, 4000000000u, 10, 0.125f,
       std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::min(),
       std::numeric_limits<std::uint32_t>::max(), 80, 0.125f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = mon(9, c.px, c.py, c.pw, c.ph, c.scale);
    FakeMonitor m(s, nullptr);
    auto info = detail::to_monitor_info(m);
    ASSERT_TRUE(info.ok()) << info.error();
    EXPECT_EQ(info->x, c.x);
    EXPECT_EQ(info->y, c.y);
    EXPECT_EQ(info->width, c.w);
    EXPECT_EQ(info->height, c.h);
    EXPECT_FLOAT_EQ(info->scale, c.stored);
    EXPECT_EQ(info->id, 9u);
  }
}

TEST(MonitorInfoConversion, UnreadableFieldsTable) {
  // A position, name or primary flag that cannot be read falls back to a default, but an
  // unreadable size fails the whole listing with the library's own text.
  struct Case {
    const char* what;
    std::function<void(Spec&)> edit;
    std::optional<std::string> error;  // set: the listing fails with exactly this
    std::function<void(const MonitorInfo&)> check;
  } cases[] = {
      {"position unreadable is 0", [](Spec& s) { s.x.reset(); s.y.reset(); }, {},
       [](const MonitorInfo& m) { EXPECT_EQ(m.x, 0); EXPECT_EQ(m.y, 0); }},
      {"width unreadable fails the listing", [](Spec& s) { s.w.reset(); }, std::string("width unreadable"), {}},
      {"height unreadable fails the listing", [](Spec& s) { s.h.reset(); }, std::string("height unreadable"), {}},
      {"name fails once: asked again", [](Spec& s) { s.name_failures = 1; }, {},
       [](const MonitorInfo& m) { EXPECT_EQ(m.name, "M"); }},
      {"name fails twice: empty", [](Spec& s) { s.name_failures = 2; }, {},
       [](const MonitorInfo& m) { EXPECT_EQ(m.name, ""); }},
      {"primary unreadable is false", [](Spec& s) { s.primary.reset(); }, {},
       [](const MonitorInfo& m) { EXPECT_FALSE(m.primary); }},
      {"primary read", [](Spec& s) { s.primary = true; }, {},
       [](const MonitorInfo& m) { EXPECT_TRUE(m.primary); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeLibrary lib;
    // An intact monitor comes first, so the size cases show that one bad monitor fails the list,
    // and the other cases that both monitors are still listed.
    Spec ok;
    ok.id = 1;
    Spec s;
    s.id = 2;
    c.edit(s);
    lib.first = {ok, s};
    auto r = detail::list_monitors(lib);
    if (c.error) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), *c.error);
    } else {
      ASSERT_TRUE(r.ok()) << r.error();
      ASSERT_EQ(r->size(), 2u);
      c.check((*r)[1]);
    }
  }
}

TEST(ListMonitors, KeepsOrderAndReportsListingFailures) {
  FakeLibrary lib;
  // Neither ids nor positions are in ascending order here, so sorting by either would show.
  lib.first = {mon(30, 1920, 0, 1280, 1024, 1.0f), mon(10, 0, 0, 1920, 1080, 1.0f)};
  auto r = detail::list_monitors(lib);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].id, 30u);
  EXPECT_EQ((*r)[1].id, 10u);

  FakeLibrary broken;
  broken.list_error = "connection refused";
  EXPECT_EQ(detail::list_monitors(broken).error(), "cannot list monitors: connection refused");
  // The capture path reports a failed or empty first listing in the same words as the plain
  // listing.
  EXPECT_EQ(detail::capture_all_monitors(broken).error(), "cannot list monitors: connection refused");

  FakeLibrary empty;
  EXPECT_EQ(detail::list_monitors(empty).error(), "no monitors found");
  EXPECT_EQ(detail::capture_all_monitors(empty).error(), "no monitors found");
}

TEST(CaptureAllMonitors, AnswersImagesInListingOrder) {
  FakeLibrary lib;
  lib.first = {mon(7, 2560, 0, 40, 30, 2.0f), mon(3, 0, 0, 20, 10, 1.0f)};
  // The first monitor finishes last: order must still follow the listing.
  lib.first[0].capture_delay = std::chrono::milliseconds(50);
  auto r = detail::capture_all_monitors(lib);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->size(), 2u);
  const auto& a = (*r)[0];
  EXPECT_EQ(a.info.id, 7u);
  // The info is logical, the image physical: 2560 / 2 = 1280 and 40 / 2 = 20, while the image
  // keeps its 40 columns.
  EXPECT_EQ(a.info.x, 1280);
  EXPECT_EQ(a.info.width, 20u);
  EXPECT_EQ(a.image_width, 40u);
  EXPECT_EQ(a.image_height, 30u);
  EXPECT_EQ(a.pixels.size(), 40u * 30 * 4);
  EXPECT_EQ(a.pixels[0], 7);
  EXPECT_EQ((*r)[1].info.id, 3u);
  EXPECT_EQ((*r)[1].pixels.size(), 20u * 10 * 4);
}

TEST(CaptureAllMonitors, FailuresTable) {
  struct Case {
    const char* what;
    std::function<void(FakeLibrary&)> setup;
    std::string error;
  } cases[] = {
      {"first failure in listing order wins, whichever ends first",
       [](FakeLibrary& l) {
         // Monitor 2 fails at once and monitor 1 after 150 ms, yet monitor 1 is reported: results
         // are judged in listing order, not in order of arrival.
         l.first[0].capture_error = "slow failure";
         l.first[0].capture_delay = std::chrono::milliseconds(150);
         l.first[1].capture_error = "fast failure";
       },
       "cannot capture monitor 1: slow failure"},
      {"a later monitor failing alone",
       [](FakeLibrary& l) { l.first[1].capture_error = "no access"; },
       "cannot capture monitor 2: no access"},
      {"monitor unplugged after the listing",
       [](FakeLibrary& l) { l.later = std::vector<Spec>{l.first[0]}; },
       "monitor 2 disappeared"},
      {"a capture thread's own listing fails",
       [](FakeLibrary& l) { l.later_list_error = "display gone"; },
       "display gone"},
      {"a thread that dies without a result",
       [](FakeLibrary& l) { l.first[0].capture_throws = true; },
       "capture thread panicked"},
  };
  // The messages tell the stages apart: a failed grab names its monitor, while a thread's own
  // failed listing passes on the bare text, without the prefix that a failed first listing gets.
  // An exception is turned into an error and does not reach the caller.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeLibrary lib;
    lib.first = {mon(1, 0, 0, 8, 8, 1.0f), mon(2, 8, 0, 8, 8, 1.0f)};
    c.setup(lib);
    auto r = detail::capture_all_monitors(lib);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(ServerGrabAreas, PhysicalAreasBesideLogicalInfo) {
  FakeLibrary lib;
  lib.server_images = true;
  lib.first = {mon(4, 2560, 0, 3840, 2160, 2.0f), mon(2, 0, 0, 2560, 1440, 1.0f)};
  auto r = detail::list_server_grab_areas(lib);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->size(), 2u);
  const MonitorArea& a = (*r)[0];
  EXPECT_EQ(a.info.id, 4u);
  EXPECT_EQ(a.info.x, 1280);
  EXPECT_EQ(a.info.width, 1920u);
  // The area keeps the physical geometry, 2560 and 3840, next to the logical 1280 and 1920 of its
  // info at scale 2.
  EXPECT_EQ(a.x, 2560);
  EXPECT_EQ(a.y, 0);
  EXPECT_EQ(a.width, 3840u);
  EXPECT_EQ(a.height, 2160u);
  EXPECT_EQ((*r)[1].info.id, 2u);
  EXPECT_EQ((*r)[1].width, 2560u);
}

TEST(ServerGrabAreas, OutcomesTable) {
  // An unreadable position is an error here, unlike in the plain listing, where it becomes 0.
  // Switched-off server images give success with an empty list, which a caller must tell apart
  // from a failure.
  struct Case {
    const char* what;
    std::function<void(FakeLibrary&)> setup;
    std::optional<std::string> error;  // none: an empty list, the grab stays in client memory
  } cases[] = {
      {"no server images on this desktop", [](FakeLibrary& l) { l.server_images = false; }, std::nullopt},
      {"listing fails", [](FakeLibrary& l) { l.list_error = "display gone"; },
       "cannot list monitors: display gone"},
      {"an area that cannot be read", [](FakeLibrary& l) { l.first[1].y.reset(); },
       "cannot read the area of monitor 2"},
      {"a size that cannot be read", [](FakeLibrary& l) { l.first[0].h.reset(); }, "height unreadable"},
      {"no monitors", [](FakeLibrary& l) { l.first.clear(); }, "no monitors found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeLibrary lib;
    lib.server_images = true;
    lib.first = {mon(1, 0, 0, 8, 8, 1.0f), mon(2, 8, 0, 8, 8, 1.0f)};
    c.setup(lib);
    auto r = detail::list_server_grab_areas(lib);
    if (c.error) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), *c.error);
    } else {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_TRUE(r->empty());
    }
  }
}

TEST(ReadServerImages, FramesInOrderAndTheFirstFailureInOrder) {
  FakeLibrary lib;
  lib.slow_image = 9;
  // Requests are id, width and height. Image 9 answers 100 ms late but keeps its place at the
  // front.
  auto r = detail::read_server_images(lib, {{9, 4, 2}, {5, 3, 3}});
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0], Pixels(4 * 2 * 4, 9));
  EXPECT_EQ((*r)[1], Pixels(3 * 3 * 4, 5));

  // Both reads fail and image 5 fails sooner, but the error of image 9 is given because it was
  // asked for first.
  lib.server_errors = {{9, "BadDrawable"}, {5, "BadMatch"}};
  auto failed = detail::read_server_images(lib, {{9, 4, 2}, {5, 3, 3}});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "cannot read back the grab of a monitor: BadDrawable");
}

TEST(IsWaylandSession, EnvironmentTable) {
  // Either variable is enough. The session type matches without regard to letter case but must
  // match whole, so a trailing space fails; a WAYLAND_DISPLAY that is set counts even when empty,
  // as the first x11 row shows.
  struct Case {
    const char* session;  // null: unset
    const char* wayland_display;
    bool expected;
  } cases[] = {
      {"wayland", nullptr, true},      {"WayLand", nullptr, true},     {"WAYLAND", nullptr, true},
      {"x11", "", true},               {"x11", nullptr, false},        {nullptr, nullptr, false},
      {nullptr, "wayland-1", true},    {"wayland ", nullptr, false},   {"\xff\xfe", nullptr, false},
      {"tty", "wayland-0", true},
  };
  const char* saved_t = std::getenv("XDG_SESSION_TYPE");
  const char* saved_w = std::getenv("WAYLAND_DISPLAY");
  // Copied because a later setenv or unsetenv may invalidate the pointers from getenv.
  const std::optional<std::string> keep_t = saved_t ? std::optional<std::string>(saved_t) : std::nullopt;
  const std::optional<std::string> keep_w = saved_w ? std::optional<std::string>(saved_w) : std::nullopt;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.session ? c.session : "(unset)") + " / " +
                 (c.wayland_display ? c.wayland_display : "(unset)"));
    // A null in the table means the variable must be absent, not empty; the final 1 overwrites the
    // value left by an earlier row.
    c.session ? setenv("XDG_SESSION_TYPE", c.session, 1) : unsetenv("XDG_SESSION_TYPE");
    c.wayland_display ? setenv("WAYLAND_DISPLAY", c.wayland_display, 1) : unsetenv("WAYLAND_DISPLAY");
    EXPECT_EQ(is_wayland_session(), c.expected);
  }
  // The checks in the loop do not stop the test on a mismatch, so this restoring is still reached
  // and later tests in the process see the environment as it was.
  keep_t ? setenv("XDG_SESSION_TYPE", keep_t->c_str(), 1) : unsetenv("XDG_SESSION_TYPE");
  keep_w ? setenv("WAYLAND_DISPLAY", keep_w->c_str(), 1) : unsetenv("WAYLAND_DISPLAY");
}

TEST(CaptureAllMonitors, MonitorsOfOneCaptureShareItsCallAndTheNextCaptureGetsANewOne) {
  FakeLibrary lib;
  lib.shares_calls = true;
  lib.first = {mon(1, 0, 0, 100, 50, 1.0f), mon(2, 100, 0, 100, 50, 1.0f), mon(3, 200, 0, 100, 50, 1.0f)};
  // The grabs run far apart: what they share must not hang on when they ask.
  lib.first[2].capture_delay = std::chrono::milliseconds(300);
  ASSERT_TRUE(detail::capture_all_monitors(lib).ok());
  // Three grabs, one begun call: it is begun once per capture and handed to the grabs through
  // capture_in.
  ASSERT_EQ(lib.begun.size(), 1u);
  for (std::uint32_t id : {1u, 2u, 3u}) EXPECT_EQ(lib.calls.seen.at(id), lib.begun[0].get()) << id;

  // Without clearing, entries of the first capture would remain for a grab that recorded nothing.
  lib.calls.seen.clear();
  ASSERT_TRUE(detail::capture_all_monitors(lib).ok());
  ASSERT_EQ(lib.begun.size(), 2u);
  EXPECT_NE(lib.begun[1].get(), lib.begun[0].get());
  for (std::uint32_t id : {1u, 2u, 3u}) EXPECT_EQ(lib.calls.seen.at(id), lib.begun[1].get()) << id;

  // A single monitor's grab is no part of a capture of them all.
  lib.calls.seen.clear();
  auto one = detail::capture_monitor(lib, *detail::list_monitors(lib)->begin());
  ASSERT_TRUE(one.ok());
  // The at() lookup throws when there is no entry, so this passes on a recorded null, not on a
  // missing record.
  EXPECT_EQ(lib.calls.seen.at(1), nullptr);
}
