/*
 * Checks minisign signatures with OpenSSL's Ed25519 and reads the version they vouch for.
 * verify_minisign decodes the key and signature files, compares their key ids, then verifies two
 * signatures: one over the package or its hash, one over the first signature joined with the
 * trusted comment. The comment it answers is what check_signed_version needs, so verification has
 * to come first. The crypto library must be loaded before any EVP function is called, which is why
 * verify_minisign starts with that.
 */
#include "update/minisign.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "base/late_library.h"
#include "base/version.h"

namespace brenvik::update {
namespace {

// A decoded key line is 2 algorithm letters, the id and the key: 2 + 8 + 32 = 42 bytes. A
// signature line is 2 + 8 + 64 = 74.
constexpr std::size_t kKeyIdLen = 8;
constexpr std::size_t kPublicKeyLen = 32;
constexpr std::size_t kSignatureLen = 64;

int b64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The views point into `text`, which must outlive them. Blank lines at the end are dropped, so
// "a\r\n\n" gives the single line "a" and extra line ends do not upset the count of four in a
// signature file.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

std::string key_id_text(const std::uint8_t* id) {
  static const char* hex = "0123456789ABCDEF";
  std::string s;
  // The last byte comes first: the bytes 01 02 03 04 05 06 07 08 read "0807060504030201".
  for (std::size_t i = kKeyIdLen; i-- > 0;) {  // shown as a little-endian number
    s += hex[id[i] >> 4];
    s += hex[id[i] & 15];
  }
  return s;
}

// Deleters that call the library, never take its functions' addresses: an address
// would have to be bound as the program loads, before the library is (late_library.h).
struct FreeKey {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct FreeDigest {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Needs 32 bytes of key and 64 of signature; the callers check both lengths before. A failed
// set-up answers false, just like a mismatch.
bool ed25519_verify(const std::uint8_t* public_key, const std::uint8_t* sig, const std::uint8_t* msg,
                    std::size_t len) {
  std::unique_ptr<EVP_PKEY, FreeKey> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key, kPublicKeyLen));
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, FreeDigest> ctx(EVP_MD_CTX_new());
  // Ed25519 does its own hashing, so OpenSSL wants no digest here and the message in one call.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), sig, kSignatureLen, msg, len) == 1;
}

}  // namespace

// Collects four characters at a time, with -2 marking padding. "TQ==" gives 19, 16, -2, -2: the
// first byte is 19 << 2 | 16 >> 4 = 77, "M", and the two padded places add none. Empty text
// decodes to an empty string, not an error.
Result<std::string> decode_base64(std::string_view text) {
  std::string out;
  std::array<int, 4> group{};
  std::size_t n = 0;
  bool ended = false;
  for (char c : text) {
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
    // A padded group closes the text, so "TQ==TQ==" is refused.
    if (ended) return err("data after the Base64 padding");
    if (c == '=') {
      group[n++] = -2;
    } else {
      int v = b64_value(c);
      if (v < 0 || (n > 0 && group[n - 1] == -2)) return err("invalid Base64 character");
      group[n++] = v;
    }
    if (n == 4) {
      // One character holds 6 bits, too few for a byte, so padding cannot start before the third
      // place.
      if (group[0] < 0 || group[1] < 0) return err("invalid Base64 padding");
      out += char((group[0] << 2) | (group[1] >> 4));
      if (group[2] >= 0) out += char(((group[1] & 15) << 4) | (group[2] >> 2));
      if (group[3] >= 0) {
        if (group[2] < 0) return err("invalid Base64 padding");
        out += char(((group[2] & 3) << 6) | group[3]);
      }
      ended = group[2] < 0 || group[3] < 0;
      n = 0;
    }
  }
  // Missing padding ends up here: "TQ" leaves n at 2.
  if (n != 0) return err("truncated Base64 text");
  return out;
}

Result<std::string> verify_minisign(std::string_view public_key, std::string_view signature,
                                    std::span<const std::uint8_t> data) {
  if (auto r = load_late_library(kCryptoLibrary); !r) return err("The update's signature cannot be checked: " + r.error());
  // The public key: a file of an untrusted comment and the key line, or the key line alone.
  auto key_file = decode_base64(public_key);
  if (!key_file) return err("The update public key is malformed: " + key_file.error());
  auto key_lines = lines(*key_file);
  if (key_lines.empty()) return err("The update public key is malformed: it is empty");
  auto key = decode_base64(key_lines.back());
  // The length is settled before the bytes are read through raw pointers below.
  if (!key || key->size() != 2 + kKeyIdLen + kPublicKeyLen || key->compare(0, 2, "Ed") != 0) {
    return err("The update public key is malformed: no Ed25519 minisign key");
  }
  auto key_bytes = reinterpret_cast<const std::uint8_t*>(key->data());

  auto sig_file = decode_base64(signature);
  if (!sig_file) return err("The update's signature is malformed: " + sig_file.error());
  auto sig_lines = lines(*sig_file);
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (sig_lines.size() != 4 || !sig_lines[0].starts_with("untrusted comment: ") ||
      !sig_lines[2].starts_with(kTrusted)) {
    return err("The update's signature is malformed: not a minisign signature file");
  }
  auto sig = decode_base64(sig_lines[1]);
  if (!sig || sig->size() != 2 + kKeyIdLen + kSignatureLen) {
    return err("The update's signature is malformed: no Ed25519 signature line");
  }
  // Letter case tells the two forms apart: "ED" signs the BLAKE2b-512 hash, "Ed" the package
  // itself. The public key says "Ed" for both.
  bool prehashed = sig->compare(0, 2, "ED") == 0;
  if (!prehashed && sig->compare(0, 2, "Ed") != 0) {
    return err("The update's signature is malformed: unknown signature algorithm");
  }
  auto global = decode_base64(sig_lines[3]);
  // This line is the bare 64-byte signature, without algorithm letters or key id.
  if (!global || global->size() != kSignatureLen) {
    return err("The update's signature is malformed: no trusted comment signature");
  }
  auto sig_bytes = reinterpret_cast<const std::uint8_t*>(sig->data());
  // The id is a mere label in the file. Comparing it gives a clearer message; the proof is the
  // verification below.
  if (std::memcmp(sig_bytes + 2, key_bytes + 2, kKeyIdLen) != 0) {
    return err("The update was signed with key " + key_id_text(sig_bytes + 2) + ", not with the trusted key " +
               key_id_text(key_bytes + 2) + ".");
  }
  const std::uint8_t* pk = key_bytes + 2 + kKeyIdLen;

  bool good;
  if (prehashed) {
    std::array<std::uint8_t, 64> digest{};
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &len, EVP_blake2b512(), nullptr) != 1 ||
        len != digest.size()) {
      return err("cannot hash the package for its signature check");
    }
    good = ed25519_verify(pk, sig_bytes + 2 + kKeyIdLen, digest.data(), digest.size());
  } else {
    good = ed25519_verify(pk, sig_bytes + 2 + kKeyIdLen, data.data(), data.size());
  }
  if (!good) return err("The update's signature does not match the downloaded package.");

  // The trusted comment is signed together with the signature.
  std::string signed_comment(reinterpret_cast<const char*>(sig_bytes + 2 + kKeyIdLen), kSignatureLen);
  std::string_view comment = sig_lines[2].substr(kTrusted.size());
  // The signed text is the 64 signature bytes followed by the comment without its prefix: for
  // "version:1.0.3" that is 64 + 13 = 77 bytes.
  signed_comment += comment;
  if (!ed25519_verify(pk, reinterpret_cast<const std::uint8_t*>(global->data()),
                      reinterpret_cast<const std::uint8_t*>(signed_comment.data()), signed_comment.size())) {
    return err("The trusted comment of the update's signature does not match it.");
  }
  // Copied, because `comment` points into sig_file, which ends with this function.
  return std::string(comment);
}

Result<void> check_signed_version(std::string_view trusted_comment, std::string_view version) {
  constexpr std::string_view kField = "version:";
  std::optional<std::string_view> named;
  // In "timestamp:1\tversion:1.0.3" (25 characters) the first field ends at 11 and the second runs
  // from 12 to 25; start then becomes 26 and the loop ends.
  for (std::size_t start = 0; start <= trusted_comment.size();) {
    std::size_t end = std::min(trusted_comment.find('\t', start), trusted_comment.size());
    std::string_view field = trusted_comment.substr(start, end - start);
    if (field.starts_with(kField)) {
      // A second version field is refused even if it repeats the first.
      if (named) return err("The update's signature names more than one version.");
      named = field.substr(kField.size());
    }
    start = end + 1;
  }
  if (!named) return err("The update's signature names no version.");
  auto signed_as = parse_version(*named);
  auto offered = parse_version(version);
  // Compares the parsed forms, and a version that cannot be parsed on either side counts as a
  // mismatch.
  if (!signed_as || !offered || signed_as->text() != offered->text()) {
    return err("The update's signature is for version " + std::string(*named) + ", not for " + std::string(version) +
               ".");
  }
  return ok();
}

}  // namespace brenvik::update
