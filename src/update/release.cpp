/*
 * Finds a newer release and puts its program file in place of the installed one. open_updater
 * binds a copy of the managed configuration to a list of endpoints, find_release turns the first
 * usable answer into a Release, and install_release takes that Release through download,
 * signature, signed version, package check and replacement. The first refusal on that path ends
 * the install before the target is touched. replace_program_file stages the bytes beside the
 * target and lets self_check_program run them before the swap.
 */
#include "update/release.h"

#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "update/http.h"
#include "update/minisign.h"
#include "update/package_check.h"
#include "base/child_output.h"
#include "base/diag.h"
#include "base/files.h"
#include "base/version.h"

namespace brenvik::update {
namespace {

using Kind = UpdaterError::Kind;

UpdaterError fail(Kind kind, std::string message) { return UpdaterError{kind, std::move(message)}; }

// The match is case-sensitive and at position 0, so an address that begins with HTTPS: is refused
// as well.
bool is_https(const std::string& url) { return url.rfind("https:", 0) == 0; }

// An application without a managed configuration gets an empty one that lives as long as the
// program, so the returned reference stays valid.
const UpdaterConfig& config_of(const AppHandle& app) {
  static const UpdaterConfig none;
  auto* c = app.try_state<UpdaterConfig>();
  return c ? *c : none;
}

// The release description: the fields this facility reads, strictly typed.
UpdaterResult<std::optional<Release>> read_description(const std::string& body, const UpdaterConfig& config,
                                                       const std::string& target) {
  nlohmann::json j;
  // The parser throws on malformed text; it is caught here so that the caller gets Kind::Json, as
  // for a description with wrong fields.
  try {
    j = nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception& e) {
    return fail(Kind::Json, e.what());
  }
  // Reads one string field. Missing and null count alike: an error when the field is required, an
  // empty string otherwise. A number or an object is refused even for an optional field.
  auto text = [&](const nlohmann::json& obj, const char* key, bool required) -> UpdaterResult<std::string> {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) {
      if (required) return fail(Kind::Json, std::string("missing field `") + key + "`");
      return std::string();
    }
    if (!it->is_string()) return fail(Kind::Json, std::string("invalid type for `") + key + "`, expected a string");
    return it->get<std::string>();
  };
  if (!j.is_object()) return fail(Kind::Json, "the release description is not a JSON object");
  Release r;
  auto version = text(j, "version", true);
  if (auto* e = std::get_if<UpdaterError>(&version)) return *e;
  r.version = std::get<std::string>(version);
  for (auto [key, out] : {std::pair{"notes", &r.notes}, std::pair{"pub_date", &r.pub_date}}) {
    auto v = text(j, key, false);
    if (auto* e = std::get_if<UpdaterError>(&v)) return *e;
    *out = std::get<std::string>(v);
  }
  auto remote = parse_version(r.version);
  if (!remote) return fail(Kind::Version, remote.error());
  auto current = parse_version(config.current_version);
  if (!current) return fail(Kind::Version, current.error());
  // Decided before `platforms` is read, so a description of the running version or an older one
  // gives none even when it lacks a package for this platform. Running 1.0.3 and offered 1.0.3: no
  // release and no error.
  if (!is_newer(*remote, *current)) return std::optional<Release>();

  auto platforms = j.find("platforms");
  if (platforms == j.end() || !platforms->is_object()) return fail(Kind::Json, "missing field `platforms`");
  auto entry = platforms->find(target);
  if (entry == platforms->end()) {
    return fail(Kind::TargetNotFound, "the release has no package for the platform " + target);
  }
  if (!entry->is_object()) return fail(Kind::Json, "invalid type for `" + target + "`, expected an object");
  for (auto [key, out] : {std::pair{"url", &r.url}, std::pair{"signature", &r.signature}}) {
    auto v = text(*entry, key, true);
    if (auto* e = std::get_if<UpdaterError>(&v)) return *e;
    *out = std::get<std::string>(v);
  }
  r.target = target;
  return std::optional<Release>(std::move(r));
}

std::string running_executable() {
  std::error_code ec;
  // Linux appends " (deleted)" to this link's text once the running file has been unlinked or
  // replaced. Cutting the suffix gives the path again, so "/opt/brenvik (deleted)" becomes
  // "/opt/brenvik". A failed read gives an empty string, which replace_program_file refuses.
  std::string s = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  const std::string deleted = " (deleted)";
  if (s.ends_with(deleted)) s.resize(s.size() - deleted.size());
  return s;
}

std::string install_target(const UpdaterConfig& config) {
  if (!config.install_target.empty()) return config.install_target;
  // Inside an AppImage the running executable lies in the mounted image, so the image file named
  // by APPIMAGE is what has to be replaced. An empty variable counts as unset.
  if (const char* appimage = std::getenv("APPIMAGE"); appimage && *appimage) return appimage;
  return running_executable();
}

// 0 for a target that is missing or cannot be read; install_release passes that on as the
// program's size to the size limit and the package check.
std::uint64_t file_size_or_zero(const std::string& path) {
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  return ec ? 0 : size;
}

// A program that had no file yet.
constexpr mode_t kProgramFileMode = 0755;

}  // namespace

void manage_updater(Builder& builder, UpdaterConfig config) {
  builder.manage(std::make_shared<UpdaterConfig>(std::move(config)));
}

// The answer is fixed at build time by the compiler's macros. It is the key looked up under
// `platforms`, so it must match the description's spelling exactly.
UpdaterResult<std::string> updater_target() {
#if !defined(__linux__)
  return fail(Kind::UnsupportedOs, "Unsupported OS, expected one of `linux`, `darwin` or `windows`.");
#endif
#if defined(__x86_64__)
  return std::string("linux-x86_64");
#elif defined(__aarch64__)
  return std::string("linux-aarch64");
#elif defined(__i386__)
  return std::string("linux-i686");
#elif defined(__arm__)
  return std::string("linux-armv7");
#else
  return fail(Kind::UnsupportedArch, "Unsupported arch, expected one of `x86`, `x86_64`, `arm` or `aarch64`.");
#endif
}

UpdaterResult<Updater> open_updater(const AppHandle& app, std::vector<std::string> endpoints,
                                    std::chrono::milliseconds timeout) {
  const UpdaterConfig& config = config_of(app);
  if (endpoints.empty()) return fail(Kind::EmptyEndpoints, "The updater has no endpoint to ask.");
  // One endpoint that is not https refuses the whole list, not just that entry.
  for (const auto& e : endpoints) {
    if (!config.allow_insecure && !is_https(e)) {
      return fail(Kind::InsecureTransport, "The configured updater endpoint must use a secure protocol like `https`.");
    }
  }
  return Updater(config, std::move(endpoints), timeout);
}

UpdaterResult<std::optional<Release>> find_release(const Updater& updater) {
  auto target = updater_target();
  if (auto* e = std::get_if<UpdaterError>(&target)) return *e;
  const UpdaterConfig& config = updater.config();
  std::optional<UpdaterError> last;
  // Tries the endpoints in order. A network failure, an oversized body or a bad status moves on to
  // the next; the first description received whole decides, even when reading it gives an error or
  // no newer release.
  for (const auto& endpoint : updater.endpoints()) {
    HttpRequest req;
    req.url = endpoint;
    req.headers = {{"Accept", "application/json"}};
    req.user_agent = config.user_agent;
    req.timeout = updater.timeout();
    req.ca_file = config.ca_file;
    req.https_only = !config.allow_insecure;
    std::string body;
    bool good_status = false;
    bool too_large = false;  // refused unread beyond the cap
    auto answer = http_get(
        req,
        [&](const HttpResponse& r) {
          good_status = r.status >= 200 && r.status <= 299;
          // An announced length over the cap ends the request before its body; exactly 1048576
          // bytes still pass.
          too_large = r.content_length && *r.content_length > kMaxDescriptionBytes;
          return good_status && !too_large;
        },
        [&](const std::uint8_t* data, std::size_t n) {
          // The announced length may be absent or wrong, so the bytes are counted too, before they
          // are appended; body never grows past the cap.
          too_large = body.size() + n > kMaxDescriptionBytes;
          if (!too_large) body.append(reinterpret_cast<const char*>(data), n);
          return !too_large;
        });
    if (auto* e = std::get_if<HttpError>(&answer)) {
      last = fail(Kind::Network, e->text());
      continue;
    }
    if (too_large) {
      last = fail(Kind::Json, "the release description is larger than 1 MiB");
      continue;
    }
    if (!good_status) {
      last = fail(Kind::ReleaseNotFound, "Could not fetch a valid release description from the update server.");
      continue;
    }
    return read_description(body, config, std::get<std::string>(target));
  }
  // Earlier failures are overwritten, so the last endpoint's is reported. `last` is empty only
  // when the Updater was built without endpoints.
  return last ? *last : fail(Kind::ReleaseNotFound, "Could not fetch a valid release description from the update server.");
}

std::optional<UpdaterError> install_release(const Updater& updater, const Release& release,
                                            const ChunkHandler& on_chunk, const std::function<void()>& on_downloaded) {
  const UpdaterConfig& config = updater.config();
  // Only a newer version is installed, whoever built the release handed in.
  auto offered = parse_version(release.version);
  auto current = parse_version(config.current_version);
  if (!offered || !current) return fail(Kind::Version, !offered ? offered.error() : current.error());
  if (!is_newer(*offered, *current)) {
    return fail(Kind::Version, "Version " + offered->text() + " is not newer than the running " + current->text() + ".");
  }
  // open_updater checked only the endpoints; the package's address comes from the description and
  // needs its own test.
  if (!config.allow_insecure && !is_https(release.url)) {
    return fail(Kind::InsecureTransport, "The release package must be fetched over a secure protocol like `https`.");
  }
  HttpRequest req;
  req.url = release.url;
  req.headers = {{"Accept", "application/octet-stream"}};
  req.user_agent = config.user_agent;
  // No time-out set: none in effect (a day stands for "none").
  req.timeout = release.download_timeout.value_or(std::chrono::hours(24));
  req.ca_file = config.ca_file;
  req.https_only = !config.allow_insecure;

  const std::string target = install_target(config);
  // Measured once, before the download: the installed program's size sets the limit here and is
  // handed to check_program_package later.
  const std::uint64_t program_size = file_size_or_zero(target);
  const std::uint64_t limit = package_limit(program_size);
  std::vector<std::uint8_t> package;
  std::optional<std::uint64_t> total;
  std::optional<UpdaterError> refused;
  auto answer = http_get(
      req,
      [&](const HttpResponse& r) {
        if (r.status < 200 || r.status > 299) {
          refused = fail(Kind::DownloadStatus,
                         "`Download request failed with status: " + http_status_text(r.status) + "`");
          return false;
        }
        total = r.content_length;
        // Tested before the reserve below, so an announced length cannot make the process allocate
        // more than the limit.
        if (total && *total > limit) {
          refused = fail(Kind::Install, announced_too_large(*total, limit));
          return false;
        }
        if (total) package.reserve(std::size_t(*total));
        return true;
      },
      [&](const std::uint8_t* data, std::size_t n) {
        // Counted before the append, for a body with no announced length or with more bytes than
        // announced. on_chunk hears only of chunks that were kept.
        if (package.size() + n > limit) {
          refused = fail(Kind::Install, streamed_too_large(limit));
          return false;
        }
        package.insert(package.end(), data, data + n);
        if (on_chunk) on_chunk(n, total);
        return true;
      });
  // Looked at before `answer`, so a reason recorded by the callbacks wins over whatever http_get
  // makes of the stopped transfer.
  if (refused) return refused;
  if (auto* e = std::get_if<HttpError>(&answer)) return fail(Kind::Network, e->text());
  // Tells that the body has arrived, not that it was accepted: the signature and package checks
  // are still to come.
  if (on_downloaded) on_downloaded();

  // The order matters. The signature is checked over the whole package first, because the comment
  // it yields is what check_signed_version compares with release.version; without that comparison
  // a properly signed package of another version could pass under this one's number. Only bytes
  // that passed these checks and the package check reach replace_program_file, which has them run.
  auto comment = verify_minisign(config.public_key, release.signature, package);
  if (!comment) return fail(Kind::Signature, comment.error());
  if (auto v = check_signed_version(*comment, release.version); !v) return fail(Kind::Signature, v.error());
  if (auto problem = check_program_package(package, program_size)) return fail(Kind::Install, *problem);
  return replace_program_file(target, package, self_check_program);
}

std::optional<UpdaterError> replace_program_file(const std::string& target, const std::vector<std::uint8_t>& bytes,
                                                 const StagedProgramCheck& check) {
  if (target.empty()) return fail(Kind::Install, "Cannot install the update: the program's path is unknown.");
  auto failed = [&](const std::string& why) { return fail(Kind::Install, "Cannot install the update at " + target + ": " + why); };
  // What a link points to is replaced, not the link; the program keeps its mode.
  auto real = resolve_write_target(target);
  if (!real) return failed(real.error());
  using WKind = WriteTarget::Kind;
  if (real->kind == WKind::Directory) return failed(system_error_text(EISDIR));
  if (real->kind == WKind::Other) return failed(lossy_path(real->path) + " is not a regular file");
  // Directories and special files are refused above. What remains and is not Regular has no file
  // yet, so it gets kProgramFileMode instead of a mode taken from an existing file.
  const bool replacing = real->kind == WKind::Regular;
  std::filesystem::path folder = real->path.parent_path();
  // A bare name such as "brenvik" has an empty parent path, which stands for the current folder.
  if (folder.empty()) folder = ".";
  auto staged = StagedFile::write(folder, bytes, replacing ? replacement_mode(real->mode) : kProgramFileMode, !replacing);
  if (!staged) return failed(staged.error());
  // The staged file is complete and was written with its mode, so the check can execute it while
  // the old program is still in place. A refusal returns before replace is called.
  if (check) {
    if (auto problem = check(staged->path().string())) return fail(Kind::Install, *problem);
  }
  if (auto r = staged->replace(real->path); !r) return failed(r.error());
  return std::nullopt;
}

std::optional<std::string> self_check_program(const std::string& staged) {
  const std::string refused = "The update package does not start on this computer: ";
  // Its answer, read against one deadline; a program that hangs is killed.
  auto run = run_for_output(staged, {std::string(kSelfCheckFlag)},
                            {.timeout = std::chrono::seconds(20), .max_bytes = 4096, .discard_stderr = false});
  if (!run) return refused + run.error();
  const int status = run->status;
  // Tested before the status: a program that hung was killed, and would otherwise be reported as
  // ended by a signal.
  if (run->timed_out) return refused + "it did not answer within 20 seconds";
  if (WIFSIGNALED(status)) return refused + "it ended by signal " + std::to_string(WTERMSIG(status));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return refused + "it ended with status " + std::to_string(WEXITSTATUS(status));
  // Compared whole, final newline included, so extra output around the answer refuses the program
  // even when it exits with 0.
  if (run->out != kSelfCheckAnswer) return refused + "it did not answer as Brenvik does";
  return std::nullopt;
}

}  // namespace brenvik::update
