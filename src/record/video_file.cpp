/*
 * Decides from the bytes on disk whether a recording left a complete video, and turns that into
 * success or an error message. settle_video_file acts on the verdict of judge_video_file, which
 * has mp4_plays walk the file's top-level boxes; no video is decoded.
 */
#include "record/video_file.h"

#include <fstream>
#include <string_view>
#include <system_error>

#include "base/diag.h"

namespace brenvik {

namespace fs = std::filesystem;

bool mp4_plays(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec) return false;
  std::uintmax_t at = 0;
  bool movie = false;
  // Each box starts with a 4-byte big-endian size, which counts the header too, and a 4-byte type.
  // Boxes of 32, 1000 and 500 bytes lead to offset 1532, which must be the file's size.
  while (at + 8 <= size) {
    unsigned char h[16];
    f.seekg(static_cast<std::streamoff>(at));
    if (!f.read(reinterpret_cast<char*>(h), 8)) return false;
    std::uint64_t box = (std::uint64_t{h[0]} << 24) | (std::uint64_t{h[1]} << 16) | (std::uint64_t{h[2]} << 8) | h[3];
    if (box == 1) {  // a 64-bit size follows the type
      if (!f.read(reinterpret_cast<char*>(h + 8), 8)) return false;
      box = 0;
      for (int i = 8; i < 16; ++i) box = (box << 8) | h[i];
    } else if (box == 0) {
      box = size - at;  // runs to the end of the file
    }
    // A size of at least 8 keeps the walk moving forward. The box is compared with the bytes left
    // because at + box could overflow with a 64-bit size.
    if (box < 8 || box > size - at) return false;  // cut short
    if (std::string_view(reinterpret_cast<char*>(h + 4), 4) == "moov") movie = true;
    at += box;
  }
  // One to seven stray bytes at the end stop the loop early and fail the second test.
  return movie && at == size;
}

VideoFile judge_video_file(const fs::path& path) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  // A size that cannot be read counts as Missing too, so Missing does not prove that there is no
  // file.
  if (ec) return VideoFile::Missing;
  if (size == 0) return VideoFile::Empty;
  return mp4_plays(path) ? VideoFile::Whole : VideoFile::Unfinished;
}

Result<void> settle_video_file(const fs::path& path, const std::string& reason) {
  switch (judge_video_file(path)) {
    case VideoFile::Whole:
      return ok();
    case VideoFile::Missing:
    case VideoFile::Empty: {
      std::error_code ec;
      // Only an empty file: a size that could not be read may hide bytes.
      if (fs::is_regular_file(path, ec) && fs::file_size(path, ec) == 0 && !ec) fs::remove(path, ec);
      if (reason.empty()) return err("recording failed: no video was written (is screen recording allowed?)");
      return err("recording failed: no video was written: " + reason);
    }
    case VideoFile::Unfinished:
      // Bytes were written, so the file stays and the message says where it is.
      break;
  }
  return err("recording failed: the video was not finished" + (reason.empty() ? std::string() : " (" + reason + ")") +
             "; what was recorded is kept in " + lossy_path(path));
}

}  // namespace brenvik
