#pragma once
// The one way Brenvik writes a file: the bytes go whole into a hidden temporary file in
// the target's folder (".brenvik-XXXXXX.tmp"), which is synced and then either renamed
// over the target or linked to a fresh name that must not exist yet; the folder is
// synced last. A crash or a kill never leaves a truncated file under a real name.
//
// Errors are the reason alone (the system's text, or "{path} is not a regular file");
// callers put their own "cannot write {path}: " in front.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/unique_fd.h"

namespace brenvik {

// Writes every byte, retrying after EINTR and short writes; fails with the system's text.
Result<void> write_all(int fd, std::span<const std::uint8_t> bytes);
Result<void> write_all(int fd, std::string_view text);

// Permission bits of a file we create (the umask applies).
inline constexpr mode_t kNewFileMode = 0644;

// A replaced file keeps its permission bits, but always stays readable and writable by
// its owner.
mode_t replacement_mode(mode_t old_mode);

// ".brenvik-" + six letters or digits + ".tmp": the names of our temporaries.
bool is_temporary_name(std::string_view name);

// Removes our temporaries that a killed write left in `folder` (regular files only,
// links are not followed). Answers how many were removed.
std::size_t remove_stale_temporaries(const std::filesystem::path& folder);

// Where temporaries were made, so that the next start can remove what a kill left
// anywhere, not only in the folders it knows: before the first temporary of a run in
// a folder, that folder is added to `journal` (a small file of our own).
//
// At start, before anything is written: removes the temporaries in every folder the
// journal names and in `also`, empties the journal and keeps it for this run.
// Answers how many temporaries were removed.
std::size_t clean_up_temporaries(const std::filesystem::path& journal,
                                 const std::vector<std::filesystem::path>& also);

// Quitting without waiting any longer: removes every temporary still being written
// and refuses new ones ("the program is quitting"). Answers how many were removed.
std::size_t abandon_temporaries();

// What a path names once symbolic links are followed (at most 40, as the kernel does).
// A dangling link names the path it points to, as Missing.
struct WriteTarget {
  enum class Kind { Missing, Regular, Directory, Other };
  std::filesystem::path path;  // the final path, where the bytes go
  Kind kind = Kind::Missing;
  mode_t mode = 0;  // of an existing entry
};
Result<WriteTarget> resolve_write_target(const std::filesystem::path& path);

// A temporary file in a folder holding the whole content, synced, not yet named.
// Removed when dropped before it was given a name.
class StagedFile {
 public:
  // `mode`: the permission bits (a new file's pass through the umask). On failure,
  // `created` (when given) tells whether the temporary could be made at all: false
  // when the folder refused a new file, true when writing or syncing it failed.
  static Result<StagedFile> write(const std::filesystem::path& folder, std::span<const std::uint8_t> bytes,
                                  mode_t mode = kNewFileMode, bool apply_umask = true, bool* created = nullptr);
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  ~StagedFile();

  const std::filesystem::path& path() const { return path_; }

  // Renames the temporary over `target` (same folder), then syncs the folder.
  Result<void> replace(const std::filesystem::path& target);
  // Gives the temporary the name `name` (same folder) only if nothing has it yet:
  // false when the name is taken (nothing changed, the temporary stays for another try).
  Result<bool> link_fresh(const std::filesystem::path& name);

 private:
  explicit StagedFile(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;  // empty once named
};

// Creates or replaces `path` atomically. A symbolic link is followed only to a regular
// file or to nothing yet (then its target is created); anything else fails naming the
// path. A new file gets `new_mode`; a replaced file gets replacement_mode of its own.
// The folder must exist. `before_replace`, when given, runs once the content is staged
// and before the target is touched; its failure leaves everything as it was.
using BeforeReplace = std::function<Result<void>(const WriteTarget&)>;
Result<void> write_file_atomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                                   mode_t new_mode = kNewFileMode, const BeforeReplace& before_replace = {});
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view text,
                                   mode_t new_mode = kNewFileMode, const BeforeReplace& before_replace = {});

// Moves `path` aside to "{path}{suffix}", or "{path}{suffix}.2", ".3"… when taken: an
// existing file is never replaced. Answers the name it took.
Result<std::filesystem::path> move_aside(const std::filesystem::path& path, std::string_view suffix);

}  // namespace brenvik
