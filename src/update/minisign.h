#pragma once
// Release signatures: minisign files over Ed25519, checked against a minisign public
// key. Both the legacy form (the package signed as it is) and the prehashed form
// (its BLAKE2b-512 signed) are read; the trusted comment's signature is checked too.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace brenvik::update {

// `public_key`: Base64 of a minisign public-key file (comment line, key line).
// `signature`: Base64 of a minisign signature file (four lines).
// Answers the trusted comment, now known to come from the key's holder. Fails with a
// description: a malformed key or signature, a signature by another key (both key ids
// named), or a signature that does not match the data or the comment.
Result<std::string> verify_minisign(std::string_view public_key, std::string_view signature,
                                    std::span<const std::uint8_t> data);

// A release's signature vouches for its bytes as one version: the trusted comment holds
// the tab-separated field "version:1.0.3" (beside minisign's "timestamp:" and "file:"),
// and it must name the version the release is installed as. Without that an older
// build, signed as itself, could be announced as newer and installed.
Result<void> check_signed_version(std::string_view trusted_comment, std::string_view version);

// Strict standard Base64 (padding required; white space between groups skipped).
Result<std::string> decode_base64(std::string_view text);

}  // namespace brenvik::update
