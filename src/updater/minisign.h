#pragma once
// Minisign public keys and signatures, verified with libsodium (Ed25519).
//
// A key or signature travels as the Base64 text of its whole minisign file.
// A public-key file is an "untrusted comment:" line and a Base64 line of
// "Ed" + 8-byte key id + 32-byte key. A signature file is an "untrusted
// comment:" line, a Base64 line of algorithm + 8-byte key id + 64-byte
// signature, a "trusted comment:" line and a Base64 line of the global
// signature (over the signature followed by the trusted comment's text).
// The algorithm is "ED" (the signature covers the BLAKE2b-512 hash of the
// file) or the legacy "Ed" (it covers the file itself).
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace qelvarn::updater::minisign {

using KeyId = std::array<uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<uint8_t, 32> key{};
};

enum class Algorithm { Legacy, Prehashed };

struct Signature {
  Algorithm algorithm = Algorithm::Prehashed;
  KeyId key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<uint8_t, 64> global_signature{};
};

// The key id as minisign prints it: 16 upper-case hex digits of the id read
// as a little-endian number.
std::string key_id_hex(const KeyId& id);

// From the text of a public-key file / its Base64 form.
Result<PublicKey, std::string> parse_public_key_file(std::string_view text);
Result<PublicKey, std::string> parse_public_key_base64(std::string_view base64_text);

// From the text of a signature file / its Base64 form.
Result<Signature, std::string> parse_signature_file(std::string_view text);
Result<Signature, std::string> parse_signature_base64(std::string_view base64_text);

// Checks the key id, the signature over `data` and the global signature over
// the trusted comment. The error text says which check failed.
Status<std::string> verify(const PublicKey& key, const Signature& sig, std::span<const uint8_t> data);

}  // namespace qelvarn::updater::minisign
