#include "update/release.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "update/http.h"
#include "update/minisign.h"
#include "base/version.h"

namespace brenvik::update {
namespace {

using Kind = UpdaterError::Kind;

UpdaterError fail(Kind kind, std::string message) { return UpdaterError{kind, std::move(message)}; }

bool is_https(const std::string& url) { return url.rfind("https:", 0) == 0; }

const UpdaterConfig& config_of(const AppHandle& app) {
  static const UpdaterConfig none;
  auto* c = app.try_state<UpdaterConfig>();
  return c ? *c : none;
}

// The release description: the fields this facility reads, strictly typed.
UpdaterResult<std::optional<Release>> read_description(const std::string& body, const UpdaterConfig& config,
                                                       const std::string& target) {
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception& e) {
    return fail(Kind::Json, e.what());
  }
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
  std::string s = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  const std::string deleted = " (deleted)";
  if (s.ends_with(deleted)) s.resize(s.size() - deleted.size());
  return s;
}

std::string install_target(const UpdaterConfig& config) {
  if (!config.install_target.empty()) return config.install_target;
  if (const char* appimage = std::getenv("APPIMAGE"); appimage && *appimage) return appimage;
  return running_executable();
}

std::string system_text(int e) { return std::strerror(e); }

}  // namespace

void manage_updater(Builder& builder, UpdaterConfig config) {
  builder.manage(std::make_shared<UpdaterConfig>(std::move(config)));
}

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
          too_large = r.content_length && *r.content_length > kMaxDescriptionBytes;
          return good_status && !too_large;
        },
        [&](const std::uint8_t* data, std::size_t n) {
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

  std::vector<std::uint8_t> package;
  std::optional<std::uint64_t> total;
  std::optional<UpdaterError> status_error;
  auto answer = http_get(
      req,
      [&](const HttpResponse& r) {
        if (r.status < 200 || r.status > 299) {
          status_error = fail(Kind::DownloadStatus,
                              "`Download request failed with status: " + http_status_text(r.status) + "`");
          return false;
        }
        total = r.content_length;
        if (total && *total < (std::uint64_t(1) << 32)) package.reserve(std::size_t(*total));
        return true;
      },
      [&](const std::uint8_t* data, std::size_t n) {
        package.insert(package.end(), data, data + n);
        if (on_chunk) on_chunk(n, total);
        return true;
      });
  if (auto* e = std::get_if<HttpError>(&answer)) return fail(Kind::Network, e->text());
  if (status_error) return status_error;
  if (on_downloaded) on_downloaded();

  auto comment = verify_minisign(config.public_key, release.signature, package);
  if (!comment) return fail(Kind::Signature, comment.error());
  if (auto v = check_signed_version(*comment, release.version); !v) return fail(Kind::Signature, v.error());
  return replace_program_file(install_target(config), package);
}

std::optional<UpdaterError> replace_program_file(const std::string& target, const std::vector<std::uint8_t>& bytes) {
  if (target.empty()) return fail(Kind::Install, "Cannot install the update: the program's path is unknown.");
  // Replace what a link points to, not the link.
  std::error_code ec;
  std::filesystem::path path = std::filesystem::canonical(target, ec);
  if (ec) path = target;
  std::string dir = path.parent_path().string();
  if (dir.empty()) dir = ".";
  std::string tmp = dir + "/." + path.filename().string() + ".update-XXXXXX";
  auto failed = [&](int e, bool remove) {
    if (remove) ::unlink(tmp.c_str());
    return fail(Kind::Install, "Cannot install the update at " + path.string() + ": " + system_text(e));
  };

  int fd = ::mkstemp(tmp.data());
  if (fd < 0) return failed(errno, false);
  if (::fchmod(fd, 0755) != 0) {
    int e = errno;
    ::close(fd);
    return failed(e, true);
  }
  std::size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return failed(e, true);
    }
    off += std::size_t(n);
  }
  if (::fsync(fd) != 0) {
    int e = errno;
    ::close(fd);
    return failed(e, true);
  }
  if (::close(fd) != 0) return failed(errno, true);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return failed(errno, true);
  if (int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); d >= 0) {
    (void)::fsync(d);
    ::close(d);
  }
  return std::nullopt;
}

}  // namespace brenvik::update
