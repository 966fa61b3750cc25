/*
 * Writes files by staging the whole content in a temporary and then giving it its real name.
 * write_file_atomically resolves links, stages through StagedFile::write, runs the caller's hook
 * and renames; link_fresh and move_aside share link_no_replace, which refuses a name already
 * taken. Each temporary is registered in one process-wide record from before it is created until
 * it is named or removed, so abandon_temporaries can delete those still pending. The same record
 * keeps a journal of folders, which clean_up_temporaries reads at the next start and must
 * therefore be called before the first write.
 */
#include "base/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <random>
#include <set>
#include <system_error>

#include "base/diag.h"

namespace brenvik {

namespace fs = std::filesystem;

Result<void> write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(system_error_text(errno));
    }
    // Without this a write that keeps answering 0 would loop forever.
    if (n == 0) return err("the write made no progress");
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return ok();
}

Result<void> write_all(int fd, std::string_view text) {
  return write_all(fd, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// The mask drops the file type bits that st_mode also carries: 0100444 becomes 0444, then 0644
// with the owner's bits added.
mode_t replacement_mode(mode_t old_mode) { return (old_mode & 07777) | S_IRUSR | S_IWUSR; }

namespace {

constexpr std::string_view kTempPrefix = ".brenvik-";
constexpr std::string_view kTempSuffix = ".tmp";
constexpr std::size_t kTempRandom = 6;
constexpr std::string_view kTempLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

bool is_temp_letter(char c) { return kTempLetters.find(c) != std::string_view::npos; }

std::string random_temp_name() {
  // One generator per thread needs no lock. Names may still collide; StagedFile::write creates
  // them with O_EXCL and tries another on EEXIST.
  thread_local std::mt19937_64 rng{std::random_device{}() ^ (static_cast<std::uint64_t>(::getpid()) << 32)};
  std::string name(kTempPrefix);
  std::uniform_int_distribution<std::size_t> pick(0, kTempLetters.size() - 1);
  for (std::size_t i = 0; i < kTempRandom; ++i) name += kTempLetters[pick(rng)];
  name += kTempSuffix;
  return name;
}

fs::path folder_of(const fs::path& path) {
  fs::path dir = path.parent_path();
  // A bare file name has an empty parent, which open would reject, so it becomes the current
  // folder.
  return dir.empty() ? fs::path(".") : dir;
}

// A rename is durable once the folder's entry is; a folder that cannot be synced (some
// file systems refuse) has done what it can.
void sync_folder(const fs::path& dir) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) (void)::fsync(fd.get());
}

// Gives `from` the name `to` unless `to` exists (EEXIST then). A hard link where the
// file system has them, else a rename that refuses to replace (vfat has no links),
// else (network file systems with neither) the name claimed exclusively and renamed over.
int link_no_replace(const fs::path& from, const fs::path& to, bool& from_remains) {
  // After a link both names lead to the same file, and from_remains tells the caller to remove the
  // old one. The two rename ways below leave nothing behind.
  if (::link(from.c_str(), to.c_str()) == 0) {
    from_remains = true;
    return 0;
  }
  int e = errno;
  // Only errors that mean links are not possible here lead on to the next way; the others, EEXIST
  // among them, are the answer.
  if (e != EPERM && e != EOPNOTSUPP && e != EMLINK) return e;
  from_remains = false;
  constexpr unsigned kNoReplace = 1;  // RENAME_NOREPLACE
  if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), kNoReplace) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // O_EXCL makes the test for an existing name and the claim one step; the rename then replaces
  // only this empty placeholder.
  UniqueFd claim(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!claim) return errno;
  if (::rename(from.c_str(), to.c_str()) != 0) {
    // Saved first, because the unlink below may change errno.
    e = errno;
    ::unlink(to.c_str());
    return e;
  }
  return 0;
}

// The temporaries being written now, and the folders this run has put any in.
struct Temporaries {
  // Guards every field below.
  std::mutex mu;
  // Paths registered by claim_temporary and not yet named or removed; abandon_temporaries unlinks
  // these.
  std::set<fs::path> live;
  // Set once when quitting and not reset; from then on claim_temporary refuses.
  bool abandoned = false;
  // Empty until clean_up_temporaries sets it; until then no folder is noted.
  fs::path journal;
  // Absolute, normalized folders already written to the journal, so each costs one sync per run.
  std::set<fs::path> journaled;
};

Temporaries& temporaries() {
  static Temporaries* t = new Temporaries;  // detached writers may outlive exit's destructors
  return *t;
}

// Notes `folder` in the journal once per run, durably, before a temporary is made there.
// A journal that cannot be written costs only the clean-up after a kill.
void journal_folder(Temporaries& t, const fs::path& folder) {
  if (t.journal.empty()) return;
  std::error_code ec;
  fs::path absolute = fs::absolute(folder, ec).lexically_normal();
  if (ec || t.journaled.contains(absolute)) return;
  UniqueFd fd(::open(t.journal.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return;
  std::string entry = absolute.string();
  entry.push_back('\0');  // a path may hold any byte but NUL
  // Remembered only after the sync succeeded, so a failed entry is tried again with the next
  // temporary in that folder.
  if (write_all(fd.get(), entry) && ::fdatasync(fd.get()) == 0) t.journaled.insert(absolute);
}

// Registers the temporary that is about to be made; refused once quitting has abandoned them.
bool claim_temporary(const fs::path& folder, const fs::path& temp) {
  Temporaries& t = temporaries();
  std::lock_guard lock(t.mu);
  if (t.abandoned) return false;
  // Noted before the file exists, so that a kill just after its creation still leaves the folder
  // on record.
  journal_folder(t, folder);
  t.live.insert(temp);
  return true;
}

void release_temporary(const fs::path& temp) {
  Temporaries& t = temporaries();
  std::lock_guard lock(t.mu);
  t.live.erase(temp);
}

}  // namespace

bool is_temporary_name(std::string_view name) {
  // The exact length, 9 + 6 + 4 = 19, comes first, so the prefix, letters and suffix checked below
  // cannot overlap.
  if (name.size() != kTempPrefix.size() + kTempRandom + kTempSuffix.size()) return false;
  if (!name.starts_with(kTempPrefix) || !name.ends_with(kTempSuffix)) return false;
  for (char c : name.substr(kTempPrefix.size(), kTempRandom))
    if (!is_temp_letter(c)) return false;
  return true;
}

std::size_t remove_stale_temporaries(const fs::path& folder) {
  std::size_t removed = 0;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return 0;
  while (dirent* entry = ::readdir(dir)) {
    if (!is_temporary_name(entry->d_name)) continue;
    struct stat st;
    // Looks at the entry itself, not at what a link points to, and through the open folder rather
    // than its path.
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::unlinkat(::dirfd(dir), entry->d_name, 0) == 0) ++removed;
  }
  ::closedir(dir);
  return removed;
}

std::size_t clean_up_temporaries(const fs::path& journal, const std::vector<fs::path>& also) {
  // A set, so a folder named both in the journal and in also is swept once.
  std::set<fs::path> folders(also.begin(), also.end());
  {
    // Only a regular file is read: a FIFO left there must not hold start-up waiting
    // for a writer (it is replaced by the journal of this run below).
    UniqueFd fd(::open(journal.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    struct stat st;
    // Checks the opened descriptor, not the path, so the file tested is the one that is read.
    if (fd && (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))) fd.reset();
    std::string text;
    char buf[4096];
    for (ssize_t n; fd && (n = ::read(fd.get(), buf, sizeof buf)) != 0;) {
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      text.append(buf, static_cast<std::size_t>(n));
    }
    // Only whole entries: a kill may have cut the last one.
    for (std::size_t begin = 0, end; (end = text.find('\0', begin)) != std::string::npos; begin = end + 1) {
      if (end > begin) folders.insert(fs::path(text.substr(begin, end - begin)));
    }
  }
  std::size_t removed = 0;
  for (const auto& folder : folders) removed += remove_stale_temporaries(folder);
  Temporaries& t = temporaries();
  // The old journal is dropped only after the sweep, so a kill during it leaves the list for the
  // next start. The new file appears when journal_folder first writes to it.
  std::lock_guard lock(t.mu);
  ::unlink(journal.c_str());
  t.journal = journal;
  t.journaled.clear();
  return removed;
}

std::size_t abandon_temporaries() {
  Temporaries& t = temporaries();
  std::lock_guard lock(t.mu);
  t.abandoned = true;
  std::size_t removed = 0;
  // Adds 1 for each unlink that succeeded; a file already gone is not counted.
  for (const auto& temp : t.live) removed += ::unlink(temp.c_str()) == 0;
  t.live.clear();
  return removed;
}

Result<WriteTarget> resolve_write_target(const fs::path& path) {
  WriteTarget t{path};
  for (int hops = 0;; ++hops) {
    struct stat st;
    if (::lstat(t.path.c_str(), &st) != 0) {
      if (errno == ENOENT) return t;  // nothing yet: created where the path (or link) points
      return err(system_error_text(errno));
    }
    if (!S_ISLNK(st.st_mode)) {
      t.mode = st.st_mode;
      t.kind = S_ISREG(st.st_mode)   ? WriteTarget::Kind::Regular
               : S_ISDIR(st.st_mode) ? WriteTarget::Kind::Directory
                                     : WriteTarget::Kind::Other;
      return t;
    }
    // Reached with 40 links already followed and another one in hand.
    if (hops == 40) return err(system_error_text(ELOOP));
    std::error_code ec;
    fs::path link = fs::read_symlink(t.path, ec);
    if (ec) return err(ec.message());
    // A relative link counts from the folder holding the link: /a/b pointing to ../c becomes
    // /a/../c, left unnormalized for the kernel to resolve.
    t.path = link.is_absolute() ? link : t.path.parent_path() / link;
  }
}

// Creates the temporary, sets its mode, writes, syncs and closes, in that order, so a StagedFile
// that is handed out has its content on disk before any rename can expose it.
Result<StagedFile> StagedFile::write(const fs::path& folder, std::span<const std::uint8_t> bytes, mode_t mode,
                                     bool apply_umask, bool* created) {
  if (created) *created = false;
  fs::path temp;
  UniqueFd fd;
  int e = 0;
  // Another random name is tried only after EEXIST or EINTR; any other error ends the loop and is
  // reported.
  for (int attempt = 0; attempt < 100 && !fd; ++attempt) {
    temp = folder / random_temp_name();
    if (!claim_temporary(folder, temp)) return err("the program is quitting");
    // open applies the umask to its mode. Where the exact bits are wanted, the file starts as 0600
    // and fchmod sets them before any content is written.
    fd.reset(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, apply_umask ? mode : 0600));
    if (!fd) {
      e = errno;
      release_temporary(temp);
      if (e != EEXIST && e != EINTR) break;
    }
  }
  if (!fd) return err(system_error_text(e));
  StagedFile staged(temp);  // removes the temporary on every failure below
  if (created) *created = true;
  if (!apply_umask && ::fchmod(fd.get(), mode) != 0) return err(system_error_text(errno));
  if (auto r = write_all(fd.get(), bytes); !r) return Error{r.error()};
  if (::fdatasync(fd.get()) != 0) return err(system_error_text(errno));
  // Closed explicitly because some file systems report a failed write only at close.
  if (auto r = fd.close(); !r) return Error{r.error()};
  return staged;
}

// The source is emptied so that its destructor does not unlink the file now owned here.
StagedFile::StagedFile(StagedFile&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

StagedFile::~StagedFile() {
  // An empty path means the file was named or moved from, and nothing is owned.
  if (path_.empty()) return;
  ::unlink(path_.c_str());
  release_temporary(path_);
}

Result<void> StagedFile::replace(const fs::path& target) {
  // On failure path_ stays set, so the destructor still removes the temporary.
  if (::rename(path_.c_str(), target.c_str()) != 0) return err(system_error_text(errno));
  release_temporary(path_);
  // Clearing the path gives up ownership; the destructor must not touch the old name again.
  path_.clear();
  sync_folder(folder_of(target));
  return ok();
}

Result<bool> StagedFile::link_fresh(const fs::path& name) {
  bool remains = false;
  int e = link_no_replace(path_, name, remains);
  if (e == EEXIST) return false;
  if (e != 0) return err(system_error_text(e));
  // The content now also has its real name, so this removes only the temporary one.
  if (remains) ::unlink(path_.c_str());
  release_temporary(path_);
  path_.clear();
  sync_folder(folder_of(name));
  return true;
}

Result<void> write_file_atomically(const fs::path& path, std::span<const std::uint8_t> bytes, mode_t new_mode,
                                   const BeforeReplace& before_replace) {
  auto target = resolve_write_target(path);
  if (!target) return Error{target.error()};
  using Kind = WriteTarget::Kind;
  if (target->kind == Kind::Directory) return err(system_error_text(EISDIR));
  if (target->kind == Kind::Other) return err(lossy_path(target->path) + " is not a regular file");
  const bool replacing = target->kind == Kind::Regular;
  // Staged beside the resolved target, not beside the link, because a rename works only within one
  // file system and must leave the link in place.
  auto staged = StagedFile::write(folder_of(target->path), bytes,
                                  replacing ? replacement_mode(target->mode) : new_mode, !replacing);
  if (!staged) return Error{staged.error()};
  // A refusal returns here, and dropping staged removes the temporary with the target untouched.
  if (before_replace)
    if (auto r = before_replace(*target); !r) return r;
  return staged->replace(target->path);
}

Result<void> write_file_atomically(const fs::path& path, std::string_view text, mode_t new_mode,
                                   const BeforeReplace& before_replace) {
  return write_file_atomically(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                               new_mode, before_replace);
}

Result<fs::path> move_aside(const fs::path& path, std::string_view suffix) {
  for (int n = 1; n <= 1000; ++n) {
    fs::path aside = path;
    // For x.json with suffix ".bak" the tries are x.json.bak, x.json.bak.2, x.json.bak.3 and so
    // on, up to 1000 names.
    aside += std::string(suffix) + (n == 1 ? "" : "." + std::to_string(n));
    bool remains = false;
    int e = link_no_replace(path, aside, remains);
    if (e == EEXIST) continue;
    if (e != 0) return err(system_error_text(e));
    // The old name could not be removed, so the new one is taken back and the file keeps only its
    // old place.
    if (remains && ::unlink(path.c_str()) != 0) {
      int u = errno;
      ::unlink(aside.c_str());
      return err(system_error_text(u));
    }
    sync_folder(folder_of(path));
    return aside;
  }
  return err("too many files named " + lossy_path(path) + std::string(suffix));
}

}  // namespace brenvik
