#pragma once
// What a stopped recording left on disk, and what becomes of it: an empty file
// holds nothing and goes; anything else the user recorded stays, whole or not (a
// repair tool can often save a video the encoder did not finish).
#include <filesystem>
#include <string>

#include "base/result.h"

namespace brenvik {

enum class VideoFile {
  Missing,     // no file, or one whose size cannot be read
  Empty,       // 0 bytes
  Unfinished,  // bytes, but not a whole MP4 (cut before its movie header, or boxes that do not add up)
  Whole,
};

// Whether `path` is an MP4 file a player can open: its top-level boxes are whole
// and one of them is the movie header ("moov"), which the encoder writes last.
bool mp4_plays(const std::filesystem::path& path);

VideoFile judge_video_file(const std::filesystem::path& path);

// Settles the file of a stopped recording: a whole one is kept (success); a
// missing or empty one is deleted, failing with "recording failed: no video was
// written (is screen recording allowed?)"; an unfinished one is kept where it is,
// failing with a message that names its path. `reason` is what the encoder said
// (ffmpeg_failure_reason), added to a failure when not empty.
Result<void> settle_video_file(const std::filesystem::path& path, const std::string& reason);

}  // namespace brenvik
