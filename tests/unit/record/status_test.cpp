// The status text the pages and the tray read.
#include "record/status.h"

#include <gtest/gtest.h>

#include "base/diag.h"

namespace brenvik {
namespace {

TEST(RecordingStatusText, CompactWithKeysInOrder) {
  EXPECT_EQ(serialize_recording_status({}), R"({"recording":false,"startedMs":0,"path":""})");
  EXPECT_EQ(serialize_recording_status({true, 1767225600123, "/v/a \"b\".mp4"}),
            R"({"recording":true,"startedMs":1767225600123,"path":"/v/a \"b\".mp4"})");
  // A path that is not UTF-8 shows replacement characters, never invalid JSON.
  std::filesystem::path odd(std::string("/v/\xff\xfe.mp4"));
  EXPECT_EQ(serialize_recording_status({true, 5, lossy_path(odd)}),
            "{\"recording\":true,\"startedMs\":5,\"path\":\"/v/\xEF\xBF\xBD\xEF\xBF\xBD.mp4\"}");
}

TEST(RecordingStatusText, WallClockMilliseconds) {
  using namespace std::chrono;
  EXPECT_EQ(unix_ms(system_clock::time_point(seconds(12) + nanoseconds(345'999'999))), 12'345u);
  EXPECT_EQ(unix_ms(system_clock::time_point(-milliseconds(1))), 0u);
}

}  // namespace
}  // namespace brenvik
