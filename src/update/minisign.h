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
// Fails with a description: a malformed key or signature, a signature by another key
// (both key ids named), or a signature that does not match the data.
Result<void> verify_minisign(std::string_view public_key, std::string_view signature,
                             std::span<const std::uint8_t> data);

// Strict standard Base64 (padding required; white space between groups skipped).
Result<std::string> decode_base64(std::string_view text);

}  // namespace brenvik::update
