// Release signatures, with keys and signatures made here by OpenSSL in minisign's format.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "context/context.h"
#include "update/minisign.h"

using brenvik::update::check_signed_version;
using brenvik::update::decode_base64;
using brenvik::update::verify_minisign;

namespace {

// Base64 makes 4 characters of every 3 bytes begun, and EVP_EncodeBlock adds a terminating NUL.
// Ten bytes need 4 * (12 / 3) + 1 = 17 places; the call returns 16, and the resize drops the NUL.
std::string b64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
  out.resize(std::size_t(n));
  return out;
}

// A fresh Ed25519 key pair under a freely chosen 8-byte id. The id is only a label and is not
// derived from the key, which lets a test give two different keys the same one.
struct Signer {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, EVP_PKEY_free};
  std::string key_id;

  explicit Signer(std::string id) : key_id(std::move(id)) {
    EVP_PKEY* k = nullptr;
    auto ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_keygen(ctx, &k);
    EVP_PKEY_CTX_free(ctx);
    // From here the unique_ptr owns the key and releases it with EVP_PKEY_free.
    key.reset(k);
  }

  std::string sign_raw(const std::string& msg) const {
    std::string sig(64, '\0');
    size_t len = sig.size();
    auto ctx = EVP_MD_CTX_new();
    // Ed25519 does its own hashing, so the digest argument must be null and the message is signed
    // in one call, giving 64 bytes.
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key.get());
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                   reinterpret_cast<const unsigned char*>(msg.data()), msg.size());
    EVP_MD_CTX_free(ctx);
    return sig;
  }

  std::string public_key_file() const {
    std::string pk(32, '\0');
    size_t len = pk.size();
    EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(pk.data()), &len);
    // The inner Base64 holds 2 bytes of algorithm tag, 8 of key id and 32 of key, 42 in all. The
    // whole text file is then encoded once more, the form in which verify_minisign takes it.
    return b64("untrusted comment: minisign public key\n" + b64("Ed" + key_id + pk) + "\n");
  }

  // A signature file; `prehashed` signs the BLAKE2b-512 of the data (minisign's default).
  std::string signature_file(const std::string& data, bool prehashed = true,
                             const std::string& comment = "timestamp:1700000000") const {
    std::string msg = data;
    if (prehashed) {
      std::string digest(64, '\0');
      unsigned int n = 0;
      EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(digest.data()), &n, EVP_blake2b512(),
                 nullptr);
      msg = digest;
    }
    std::string sig = sign_raw(msg);
    // The global signature covers the 64 raw signature bytes followed by the comment's text,
    // without the "trusted comment: " label.
    std::string global = sign_raw(sig + comment);
    // The tag's case tells the verifier what was signed: "ED" for the digest, "Ed" for the data
    // itself.
    return b64("untrusted comment: signature from minisign secret key\n" + b64((prehashed ? "ED" : "Ed") + key_id + sig) +
               "\ntrusted comment: " + comment + "\n" + b64(global) + "\n");
  }
};

std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

}  // namespace

TEST(Minisign, VerifiesOnlyTheTrustedKeysUntamperedSignature) {
  Signer trusted(std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
  Signer other(std::string("\x11\x12\x13\x14\x15\x16\x17\x18", 8));
  // Gets past the comparison of key ids, so only the signature check itself can refuse it.
  Signer same_id_other_key(trusted.key_id);
  const std::string package = std::string(300000, 'p') + "ELF";
  const std::string pub = trusted.public_key_file();

  EXPECT_TRUE(verify_minisign(pub, trusted.signature_file(package), bytes(package)));
  EXPECT_TRUE(verify_minisign(pub, trusted.signature_file(package, false), bytes(package)));

  auto tampered = package;
  // Flips a single bit and keeps the length: the p at this place becomes a q.
  tampered[1000] ^= 1;
  auto r = verify_minisign(pub, trusted.signature_file(package), bytes(tampered));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "The update's signature does not match the downloaded package.");

  r = verify_minisign(pub, other.signature_file(package), bytes(package));
  ASSERT_FALSE(r);
  // Key ids are printed with their last byte first: 11 12 ... 18 reads 1817161514131211.
  EXPECT_EQ(r.error(), "The update was signed with key 1817161514131211, not with the trusted key 0807060504030201.");

  r = verify_minisign(pub, same_id_other_key.signature_file(package), bytes(package));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "The update's signature does not match the downloaded package.");

  // The trusted comment is covered by the global signature.
  auto file = *decode_base64(trusted.signature_file(package));
  auto pos = file.find("timestamp:1700000000");
  file.replace(pos, 20, "timestamp:1800000000");
  r = verify_minisign(pub, b64(file), bytes(package));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "The trusted comment of the update's signature does not match it.");
}

TEST(Minisign, AnswersTheVerifiedTrustedComment) {
  Signer s(std::string(8, '\x42'));
  auto r = verify_minisign(s.public_key_file(), s.signature_file("x", true, "timestamp:1\tversion:1.0.3"), bytes("x"));
  ASSERT_TRUE(r) << r.error();
  // The comment is returned without its label and with its tab kept, ready for
  // check_signed_version to split.
  EXPECT_EQ(*r, "timestamp:1\tversion:1.0.3");
}

TEST(Minisign, TheSignedVersionMustBeTheOfferedOne) {
  // Fields are separated by tabs. A leading v and spaces around the offered version do not count,
  // and "file:version:1.0.1" is a field named file, so the version inside it is ignored.
  const std::pair<const char*, const char*> accepted[] = {
      {"version:1.0.3", "1.0.3"},
      {"timestamp:1700000000\tfile:brenvik\tversion:1.0.3", "1.0.3"},
      {"version:v1.0.3", " 1.0.3 "},
      {"file:version:1.0.1\tversion:1.0.3-rc.1+7", "1.0.3-rc.1+7"},
  };
  for (auto [comment, version] : accepted) EXPECT_TRUE(check_signed_version(comment, version)) << comment;
  // A space separates nothing, so "timestamp:1 version:1.0.3" is one timestamp field. Build
  // metadata and pre-release parts count as differences, an empty version still counts as named,
  // and two version fields are refused even when they agree.
  const std::tuple<const char*, const char*, const char*> refused[] = {
      {"timestamp:1700000000\tfile:brenvik", "1.0.3", "The update's signature names no version."},
      {"", "1.0.3", "The update's signature names no version."},
      {"timestamp:1 version:1.0.3", "1.0.3", "The update's signature names no version."},
      {"version:1.0.1", "1.0.3", "The update's signature is for version 1.0.1, not for 1.0.3."},
      {"version:1.0.3", "1.0.3+7", "The update's signature is for version 1.0.3, not for 1.0.3+7."},
      {"version:1.0.3-rc.1", "1.0.3", "The update's signature is for version 1.0.3-rc.1, not for 1.0.3."},
      {"version:", "1.0.3", "The update's signature is for version , not for 1.0.3."},
      {"version:1.0.3\tversion:1.0.3", "1.0.3", "The update's signature names more than one version."},
  };
  for (auto [comment, version, want] : refused) {
    auto r = check_signed_version(comment, version);
    ASSERT_FALSE(r) << comment;
    EXPECT_EQ(r.error(), want) << comment;
  }
}

TEST(Minisign, MalformedInputsAreRefusedWithAReason) {
  Signer s(std::string(8, '\x42'));
  const std::string data = "x";
  const std::string pub = s.public_key_file();
  const std::string good = *decode_base64(s.signature_file(data));
  auto second_line_start = good.find('\n') + 1;
  std::string short_sig = good;
  // Swaps the signature line for valid Base64 with the right tag but only 5 bytes, so its length
  // is what gets it refused.
  short_sig.replace(second_line_start, good.find('\n', second_line_start) - second_line_start, b64("ED123"));
  // Dropping the first character in the last case leaves a length that is no multiple of four,
  // hence the truncated text. The space and the exclamation mark make the first case fail on a
  // character instead.
  const std::pair<std::string, std::string> cases[] = {
      {"not base64!", "The update's signature is malformed: invalid Base64 character"},
      {"", "The update's signature is malformed: not a minisign signature file"},
      {b64("untrusted comment: x\n"), "The update's signature is malformed: not a minisign signature file"},
      {b64(short_sig), "The update's signature is malformed: no Ed25519 signature line"},
      {s.signature_file(data).substr(1), "The update's signature is malformed: truncated Base64 text"},
  };
  for (auto& [sig, want] : cases) {
    auto r = verify_minisign(pub, sig, bytes(data));
    ASSERT_FALSE(r) << want;
    EXPECT_EQ(r.error(), want);
  }
  // This key has its tag and 8 id bytes but no key bytes after them. The signature file is sound,
  // so the message has to name the public key.
  auto r = verify_minisign(b64("untrusted comment: k\n" + b64("Ed12345678")), s.signature_file(data), bytes(data));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "The update public key is malformed: no Ed25519 minisign key");
}

TEST(Minisign, ShippedPublicKeyIsWellFormed) {
  // A signature by another key must name both key ids, not fail on the key itself.
  Signer s(std::string(8, '\x42'));
  auto r = verify_minisign(brenvik::kUpdatePublicKey, s.signature_file("x"), bytes("x"));
  ASSERT_FALSE(r);
  // The expected text contains the shipped key's id, so replacing that key means changing this
  // line too.
  EXPECT_EQ(r.error(), "The update was signed with key 4242424242424242, not with the trusted key FF5CBC3949B437FC.");
}
