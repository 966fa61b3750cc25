#pragma once
// One check of the version manifest: fetch it, compare its version with the running
// one, record the result and announce a newer release.
#include <string>
#include <string_view>

#include "base/result.h"
#include "shell/app.h"

namespace brenvik {

// The manifest's `version` text. Accepted: an object with exactly one member
// `version` holding a string (other members skipped), or an array holding only that
// string, with JSON white space around. Fails with the JSON reader's description.
Result<std::string> read_manifest(std::string_view body);

// The check, blocking its thread (a worker of the async runtime, or a thread that
// blocks on it). Fails with one message; a failed check records nothing.
Result<void> check_version_manifest(shell::AppHandle app, std::string url);

}  // namespace brenvik
