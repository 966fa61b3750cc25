#pragma once
// The save folder and the names of output files (screenshots here, recordings too):
// "{prefix}_{timestamp}.{ext}", then "{prefix}_{timestamp}_{n}.{ext}" for n = 2..1000.
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/settings.h"
#include "base/user_dirs.h"

namespace brenvik {

// Candidates tried per save; after that the save fails with too_many_files_message.
inline constexpr std::uint32_t kMaxCandidates = 1000;

// `saveDir` trimmed of Unicode white space when anything is left (a relative folder
// stays relative), else the default save folder. Creates nothing.
std::filesystem::path resolve_save_dir(const Settings& settings, const UserEnv& env);

// "%Y-%m-%d_%H-%M-%S" of `t` in the local time zone; of now without an argument.
std::string format_file_timestamp(std::time_t t);
std::string format_file_timestamp();

// The file name of the n-th candidate (n = 1 has no number; there is never a "_1").
std::string candidate_name(std::string_view prefix, std::string_view timestamp,
                           std::string_view extension, std::uint32_t n);

// The n-th candidate inside `folder` when no directory entry of that name exists
// (looked up without following a final symlink, so a dangling link takes the name;
// a failed lookup counts as free). Only looks; claims nothing.
std::optional<std::filesystem::path> try_candidate_path(const std::filesystem::path& folder,
                                                        std::string_view prefix,
                                                        std::string_view timestamp,
                                                        std::string_view extension, std::uint32_t n);

// "too many files named {prefix}_{timestamp} in {folder}"
std::string too_many_files_message(std::string_view prefix, std::string_view timestamp,
                                   const std::filesystem::path& folder);

}  // namespace brenvik
