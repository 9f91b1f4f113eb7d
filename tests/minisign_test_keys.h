#pragma once
// Minisign key pairs made at run time for tests: the public key as the
// Base64 text of a public-key file (the form the updater is configured
// with) and signatures as the Base64 text of a signature file, in either
// algorithm, built with libsodium exactly as the minisign tool lays them out.
#include <sodium.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qelvarn::testing {

inline std::string base64(std::span<const uint8_t> bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}
inline std::string base64(std::string_view text) {
  return base64(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

struct MinisignKeyPair {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> pk{};
  std::array<uint8_t, 64> sk{};

  static MinisignKeyPair generate() {
    if (sodium_init() < 0) std::abort();
    MinisignKeyPair k;
    crypto_sign_keypair(k.pk.data(), k.sk.data());
    randombytes_buf(k.key_id.data(), k.key_id.size());
    return k;
  }

  // The same key id with another key: what a forger who copies the id has.
  MinisignKeyPair with_new_key() const {
    MinisignKeyPair k = generate();
    k.key_id = key_id;
    return k;
  }

  std::string id_hex() const {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = key_id.size(); i-- > 0;) {
      out += digits[key_id[i] >> 4];
      out += digits[key_id[i] & 0xf];
    }
    return out;
  }

  std::string public_key_file() const {
    std::vector<uint8_t> raw = {'E', 'd'};
    raw.insert(raw.end(), key_id.begin(), key_id.end());
    raw.insert(raw.end(), pk.begin(), pk.end());
    return "untrusted comment: minisign public key " + id_hex() + "\n" + base64(raw) + "\n";
  }
  std::string public_key_base64() const { return base64(public_key_file()); }

  std::string signature_file(std::span<const uint8_t> data, bool prehashed,
                             std::string trusted_comment = "timestamp:1796083200\tfile:qelvarn") const {
    std::array<uint8_t, 64> sig{};
    if (prehashed) {
      std::array<uint8_t, 64> hash{};
      crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
      crypto_sign_detached(sig.data(), nullptr, hash.data(), hash.size(), sk.data());
    } else {
      crypto_sign_detached(sig.data(), nullptr, data.data(), data.size(), sk.data());
    }
    std::vector<uint8_t> line = {'E', static_cast<uint8_t>(prehashed ? 'D' : 'd')};
    line.insert(line.end(), key_id.begin(), key_id.end());
    line.insert(line.end(), sig.begin(), sig.end());
    std::vector<uint8_t> global_msg(sig.begin(), sig.end());
    global_msg.insert(global_msg.end(), trusted_comment.begin(), trusted_comment.end());
    std::array<uint8_t, 64> global{};
    crypto_sign_detached(global.data(), nullptr, global_msg.data(), global_msg.size(), sk.data());
    return "untrusted comment: signature from minisign secret key\n" + base64(line) + "\ntrusted comment: " +
           trusted_comment + "\n" + base64(global) + "\n";
  }
  std::string sign_base64(std::string_view data, bool prehashed = true) const {
    return base64(signature_file(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size()), prehashed));
  }
};

}  // namespace qelvarn::testing
