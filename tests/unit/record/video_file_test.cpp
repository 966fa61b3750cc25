// What a stop does with the file the encoder left: only an empty one goes.
#include "record/video_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace brenvik {
namespace {

namespace fs = std::filesystem;

// Builds one MP4 box: a four-byte size, a four-letter type and filler. The size counts the 8
// header bytes, so a body of 24 gives 32. A nonzero `claimed` replaces it to make a header that
// lies: box("mdat", 100, 9000) is 108 bytes long but says 9000.
std::string box(const std::string& type, std::size_t body, std::uint32_t claimed = 0) {
  const std::uint32_t size = claimed ? claimed : static_cast<std::uint32_t>(body + 8);
  std::string b;
  // MP4 sizes are big-endian, so the highest byte goes first.
  for (int shift : {24, 16, 8, 0}) b.push_back(static_cast<char>((size >> shift) & 0xff));
  return b + type + std::string(body, '\x11');
}

// Each case is judged first and settled second. The order matters, since settling removes an empty
// file and judging it afterwards would find it missing.
TEST(VideoFile, JudgedAndSettled) {
  const std::string ftyp = box("ftyp", 24), mdat = box("mdat", 4000), moov = box("moov", 600);
  const std::string kEmpty = "recording failed: no video was written (is screen recording allowed?)";
  struct Case {
    const char* name;
    std::optional<std::string> bytes;  // nothing: no file at all
    VideoFile judged;
    bool kept;
  } cases[] = {
      {"missing", std::nullopt, VideoFile::Missing, false},
      {"empty", std::string(), VideoFile::Empty, false},
      {"five bytes", std::string("\0\0\0\x20" "f", 5), VideoFile::Unfinished, true},
      {"cut before moov", ftyp + mdat, VideoFile::Unfinished, true},
      {"cut inside mdat", ftyp + mdat.substr(0, 1000), VideoFile::Unfinished, true},
      {"sizes that do not add up", ftyp + box("mdat", 100, 9000) + moov, VideoFile::Unfinished, true},
      {"moov cut short", ftyp + mdat + moov.substr(0, 300), VideoFile::Unfinished, true},
      {"whole, moov last", ftyp + mdat + moov, VideoFile::Whole, true},
      {"whole, moov first (fast start)", ftyp + moov + mdat, VideoFile::Whole, true},
  };
  const fs::path dir = fs::temp_directory_path() / ("bv-video-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  for (const auto& c : cases) {
    const fs::path path = dir / (std::string(c.name) + ".mp4");
    // The stream is a temporary that closes at the end of the statement, so the bytes are on disk
    // before the file is judged. The "missing" case creates no file.
    if (c.bytes) std::ofstream(path, std::ios::binary) << *c.bytes;
    EXPECT_EQ(judge_video_file(path), c.judged) << c.name;

    // With no reason from the encoder, the error for an absent or empty video falls back to the
    // question about permission.
    auto settled = settle_video_file(path, "");
    EXPECT_EQ(fs::exists(path), c.kept) << c.name;
    if (c.kept) {
      EXPECT_EQ(fs::file_size(path), c.bytes->size()) << c.name << ": the bytes stay as they were";
    }
    switch (c.judged) {
      case VideoFile::Whole:
        EXPECT_TRUE(settled.ok()) << c.name;
        break;
      case VideoFile::Missing:
      case VideoFile::Empty:
        EXPECT_EQ(settled.ok() ? "" : settled.error(), kEmpty) << c.name;
        break;
      case VideoFile::Unfinished:
        // Stops the test here on an unexpected success, because the next check reads the error.
        ASSERT_FALSE(settled.ok()) << c.name;
        EXPECT_EQ(settled.error(), "recording failed: the video was not finished; what was recorded is kept in " +
                                       path.string()) << c.name;
        break;
    }
  }
  fs::remove_all(dir);
}

// An unfinished video carries the reason in brackets and still says where the file is kept. For an
// empty one the reason takes the place of the permission question, and the file is removed.
TEST(VideoFile, TheEncodersReasonJoinsTheFailure) {
  const fs::path dir = fs::temp_directory_path() / ("bv-video-r-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path cut = dir / "cut.mp4", empty = dir / "empty.mp4";
  std::ofstream(cut, std::ios::binary) << box("ftyp", 24) << box("mdat", 50);
  // Opening the stream is enough to create a file of zero bytes.
  std::ofstream(empty, std::ios::binary).flush();
  const std::string why = "Error writing trailer of cut.mp4: No space left on device";
  EXPECT_EQ(settle_video_file(cut, why).error(),
            "recording failed: the video was not finished (" + why + "); what was recorded is kept in " + cut.string());
  EXPECT_EQ(settle_video_file(empty, why).error(), "recording failed: no video was written: " + why);
  EXPECT_TRUE(fs::exists(cut));
  EXPECT_FALSE(fs::exists(empty));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace brenvik
