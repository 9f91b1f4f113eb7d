/*
 * Reads minisign public keys and signatures into fixed-size arrays and checks them with
 * libsodium's Ed25519. A key or signature given as Base64 is unwrapped by decode_text, split into
 * lines by lines_of, and each payload line is decoded by base64_decode. The bytes are then cut at
 * fixed offsets. verify checks the key id first, then the signature over the data (hashed first
 * for the prehashed algorithm), then the global signature over the signature bytes followed by the
 * trusted comment. ensure_sodium runs before every libsodium call.
 */
#include "updater/minisign.h"

#include <sodium.h>

#include <cstdlib>
#include <optional>
#include <vector>

namespace qelvarn::updater::minisign {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

void ensure_sodium() {
  // sodium_init returns 0 on first success and 1 when already initialised, so any non-negative
  // value counts as ready. The static makes it run once.
  static const bool ready = sodium_init() >= 0;
  if (!ready) std::abort();  // libsodium cannot work without a random source
}

// Strict Base64 (standard alphabet, padded); nullopt on any stray byte.
std::optional<std::vector<uint8_t>> base64_decode(std::string_view text) {
  ensure_sodium();
  // Four Base64 characters carry at most three bytes, plus slack: 56 characters give a 45-byte
  // buffer.
  std::vector<uint8_t> out(text.size() / 4 * 3 + 3);
  size_t len = 0;
  const char* end = nullptr;
  // No ignore set is passed and `end` must reach the end of the text, so any stray byte, even a
  // trailing newline, rejects the whole line.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(len);
  return out;
}

// Splits into lines, accepting "\n" or "\r\n" ends and a missing last end.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // Strips the "\r" of a "\r\n" end. A final "\n" adds no empty line, because the loop stops on
    // empty text.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

std::optional<std::string> decode_text(std::string_view base64_text) {
  // Blanks around the outer Base64, such as a trailing newline, are trimmed first, because the
  // strict decoder would reject them.
  auto bytes = base64_decode(trim(base64_text));
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

}  // namespace

std::string key_id_hex(const KeyId& id) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  // Bytes are printed last to first (little-endian): the id 01 02 … 08 prints as
  // "0807060504030201".
  for (size_t i = id.size(); i-- > 0;) {
    out += digits[id[i] >> 4];
    out += digits[id[i] & 0xf];
  }
  return out;
}

Result<PublicKey, std::string> parse_public_key_file(std::string_view text) {
  auto lines = lines_of(text);
  // Lines after the second are ignored.
  if (lines.size() < 2 || !lines[0].starts_with(kUntrusted))
    return Err(std::string("invalid update public key: expected a comment line and a key line"));
  auto raw = base64_decode(lines[1]);
  // 42 bytes: two algorithm bytes, an 8-byte key id and a 32-byte key.
  if (!raw || raw->size() != 42) return Err(std::string("invalid update public key: the key line is not a minisign key"));
  if ((*raw)[0] != 'E' || (*raw)[1] != 'd')
    return Err(std::string("invalid update public key: unsupported key algorithm"));
  PublicKey key;
  // Bytes 2–9 are the key id and bytes 10–41 the key.
  std::copy(raw->begin() + 2, raw->begin() + 10, key.key_id.begin());
  std::copy(raw->begin() + 10, raw->end(), key.key.begin());
  return key;
}

Result<PublicKey, std::string> parse_public_key_base64(std::string_view base64_text) {
  auto text = decode_text(base64_text);
  if (!text) return Err(std::string("invalid update public key: not Base64 text"));
  return parse_public_key_file(*text);
}

Result<Signature, std::string> parse_signature_file(std::string_view text) {
  auto lines = lines_of(text);
  // Lines after the fourth are ignored.
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return Err(std::string("invalid update signature: expected a comment, a signature, a trusted comment and a global signature"));
  auto raw = base64_decode(lines[1]);
  // 74 bytes: two algorithm bytes, an 8-byte key id and a 64-byte signature.
  if (!raw || raw->size() != 74) return Err(std::string("invalid update signature: the signature line is malformed"));
  Signature sig;
  if ((*raw)[0] == 'E' && (*raw)[1] == 'D') sig.algorithm = Algorithm::Prehashed;
  else if ((*raw)[0] == 'E' && (*raw)[1] == 'd') sig.algorithm = Algorithm::Legacy;
  else return Err(std::string("invalid update signature: unsupported signature algorithm"));
  std::copy(raw->begin() + 2, raw->begin() + 10, sig.key_id.begin());
  std::copy(raw->begin() + 10, raw->end(), sig.signature.begin());
  // The comment text after the prefix is kept exactly, because the global signature covers exactly
  // these bytes.
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = base64_decode(lines[3]);
  // The global signature line holds exactly 64 raw signature bytes.
  if (!global || global->size() != 64) return Err(std::string("invalid update signature: the global signature is malformed"));
  std::copy(global->begin(), global->end(), sig.global_signature.begin());
  return sig;
}

Result<Signature, std::string> parse_signature_base64(std::string_view base64_text) {
  auto text = decode_text(base64_text);
  if (!text) return Err(std::string("invalid update signature: not Base64 text"));
  return parse_signature_file(*text);
}

Status<std::string> verify(const PublicKey& key, const Signature& sig, std::span<const uint8_t> data) {
  ensure_sodium();
  // A key mismatch is reported with both ids before any cryptographic check runs.
  if (sig.key_id != key.key_id)
    return Err("the update is signed with another key (key id " + key_id_hex(sig.key_id) + ", expected " +
               key_id_hex(key.key_id) + ")");
  int rc;
  if (sig.algorithm == Algorithm::Prehashed) {
    // crypto_generichash_BYTES_MAX is 64, so this is an unkeyed BLAKE2b-512 hash of the data, and
    // that hash is what gets verified.
    std::array<uint8_t, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
    rc = crypto_sign_verify_detached(sig.signature.data(), hash.data(), hash.size(), key.key.data());
  } else {
    rc = crypto_sign_verify_detached(sig.signature.data(), data.data(), data.size(), key.key.data());
  }
  if (rc != 0) return Err(std::string("the update signature does not match the downloaded file"));
  // The global message is the 64 signature bytes followed by the trusted comment's text.
  std::vector<uint8_t> global(sig.signature.begin(), sig.signature.end());
  global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), global.data(), global.size(), key.key.data()) != 0)
    return Err(std::string("the trusted comment of the update signature is not authentic"));
  return Unit{};
}

}  // namespace qelvarn::updater::minisign
