/*
 * Chooses the save folder and builds file names from a prefix, a timestamp and a number. The
 * timestamp stops at whole seconds, so names made within one second differ only by that number.
 */
#include "capture/output/naming.h"

#include <sys/stat.h>

#include "base/diag.h"
#include "base/unicode_text.h"

namespace brenvik {

namespace fs = std::filesystem;

fs::path resolve_save_dir(const Settings& settings, const UserEnv& env) {
  std::string_view dir = trim_unicode(settings.saveDir);
  if (!dir.empty()) return fs::path(std::string(dir));
  return resolve_default_save_dir(env);
}

std::string format_file_timestamp(std::time_t t) {
  std::tm local{};
  // The reentrant call fills this thread's own tm, where localtime would share one static buffer
  // between threads.
  localtime_r(&t, &local);
  char buf[64];
  std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d_%H-%M-%S", &local);
  return std::string(buf, n);
}

std::string format_file_timestamp() { return format_file_timestamp(std::time(nullptr)); }

std::string candidate_name(std::string_view prefix, std::string_view timestamp,
                           std::string_view extension, std::uint32_t n) {
  std::string name;
  // The 8 spare bytes hold both underscores, the dot and up to five digits; n = 1000 uses 2 + 1 +
  // 4 = 7.
  name.reserve(prefix.size() + timestamp.size() + extension.size() + 8);
  name.append(prefix).append("_").append(timestamp);
  if (n >= 2) name.append("_").append(std::to_string(n));
  name.append(".").append(extension);
  return name;
}

std::optional<fs::path> try_candidate_path(const fs::path& folder, std::string_view prefix,
                                           std::string_view timestamp, std::string_view extension,
                                           std::uint32_t n) {
  fs::path p = folder / candidate_name(prefix, timestamp, extension, n);
  struct stat st;
  // In a folder that does not exist yet the lookup fails, so the candidate is returned as free.
  if (::lstat(p.c_str(), &st) == 0) return std::nullopt;
  return p;
}

std::string too_many_files_message(std::string_view prefix, std::string_view timestamp,
                                   const fs::path& folder) {
  return "too many files named " + std::string(prefix) + "_" + std::string(timestamp) + " in " +
         lossy_path(folder);
}

}  // namespace brenvik
