#pragma once
// The updater facility: asks an endpoint for a release description, picks this
// platform's package from it, downloads it, checks its minisign signature against the
// application's public key (the signature's trusted comment must name the release's
// version, "version:1.0.3") and puts the new program file in place of the running one.
//
// The release description is JSON at the endpoint:
//   {"version": "1.0.3", "notes": "...", "pub_date": "...",
//    "platforms": {"linux-x86_64": {"url": "https://.../brenvik", "signature": "<Base64 .minisig>"}}}
// The package is the program file itself. Blocking calls: run them on the async
// runtime (or a thread of their own), never on the UI thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "shell/app.h"

namespace brenvik::update {

using shell::AppHandle;
using shell::Builder;

// A release description (the version manifest) larger than this is refused without
// being read whole.
inline constexpr std::size_t kMaxDescriptionBytes = std::size_t(1) << 20;

// What the application configures once, as a managed state (manage_updater).
struct UpdaterConfig {
  std::string public_key;       // Base64 of a minisign public-key file
  std::string current_version;  // releases must be newer than this
  bool allow_insecure = false;  // plain http endpoints and packages
  std::string ca_file;          // trust only these roots; "" for the system's
  std::string user_agent;
  std::string install_target;   // "" for $APPIMAGE, else the running executable
};

// Registers the configuration on the builder, before the application is built.
void manage_updater(Builder& builder, UpdaterConfig config);

struct UpdaterError {
  enum class Kind {
    Json,               // the release description did not read as one
    ReleaseNotFound,    // no endpoint answered a release description
    TargetNotFound,     // the description has no package for this platform
    UnsupportedArch,
    UnsupportedOs,
    EmptyEndpoints,
    InsecureTransport,  // an endpoint or package that is not https
    Network,            // connection, TLS, time-out, a broken body
    DownloadStatus,     // the package request answered outside 200 to 299
    Version,            // the description's version is no semantic version
    Signature,
    Install,
  };
  Kind kind = Kind::Network;
  std::string message;
};

template <class T>
using UpdaterResult = std::variant<T, UpdaterError>;

struct Release {
  std::string version;  // as the description writes it
  std::string notes, pub_date;
  std::string target;  // the platform key the package was taken from
  std::string url, signature;
  // Covers the whole package request; none: no limit.
  std::optional<std::chrono::milliseconds> download_timeout;
};

class Updater {
 public:
  Updater(UpdaterConfig config, std::vector<std::string> endpoints, std::chrono::milliseconds timeout)
      : config_(std::move(config)), endpoints_(std::move(endpoints)), timeout_(timeout) {}
  const UpdaterConfig& config() const { return config_; }
  const std::vector<std::string>& endpoints() const { return endpoints_; }
  std::chrono::milliseconds timeout() const { return timeout_; }

 private:
  UpdaterConfig config_;
  std::vector<std::string> endpoints_;
  std::chrono::milliseconds timeout_;
};

// An updater that asks exactly `endpoints` (absolute URLs), with `timeout` over the
// whole release request. Refuses an empty list, and an endpoint that is not https
// ("The configured updater endpoint must use a secure protocol like `https`.").
UpdaterResult<Updater> open_updater(const AppHandle& app, std::vector<std::string> endpoints,
                                    std::chrono::milliseconds timeout);

// A release newer than the configured version, or none.
UpdaterResult<std::optional<Release>> find_release(const Updater& updater);

// Downloads the package (`on_chunk` per chunk of the body with its length and the
// announced Content-Length, `on_downloaded` once the body has ended), verifies its
// signature and installs it. Nothing is installed unless the signature matches.
using ChunkHandler = std::function<void(std::size_t chunk, std::optional<std::uint64_t> total)>;
std::optional<UpdaterError> install_release(const Updater& updater, const Release& release,
                                            const ChunkHandler& on_chunk, const std::function<void()>& on_downloaded);

// "linux-x86_64" and the like, or the reason this platform has none.
UpdaterResult<std::string> updater_target();

// Writes `bytes` as the program file at `target` the way the atomic writer of
// base/files.h does (a link is followed to the file it names; the file keeps its mode,
// a new one gets 0755). `check`, when given, is asked about the complete new file
// beside the target before it takes the target's place; its reason refuses it. A
// failure leaves `target` untouched and nothing beside it.
using StagedProgramCheck = std::function<std::optional<std::string>(const std::string& staged)>;
std::optional<UpdaterError> replace_program_file(const std::string& target, const std::vector<std::uint8_t>& bytes,
                                                 const StagedProgramCheck& check = {});

// Runs the new program at `staged` with the flag only this check passes; it must load
// what it carries and answer, within 20 s. Nothing when it did, else the reason.
std::optional<std::string> self_check_program(const std::string& staged);

// The flag and the answer of that check (src/main.cpp answers it).
inline constexpr const char* kSelfCheckFlag = "--update-self-check";
inline constexpr const char* kSelfCheckAnswer = "brenvik self-check ok\n";

}  // namespace brenvik::update
