/*
 * Tests minisign key and signature parsing and verification against the expected error texts. The
 * `check` helper runs the whole path: it parses the Base64 public key, then the Base64 signature
 * file, then verifies the data, and returns the first failure. Key pairs come from the test helper
 * `MinisignKeyPair`, which can sign in the prehashed or legacy algorithm and make a second key
 * that carries the same key id. Table-driven cases compare the exact error texts. A last test
 * feeds in keys and signatures that the external minisign tool makes, when a POSIX shell and that
 * tool are present.
 */
#include "updater/minisign.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <cstdlib>
#include <string>
#include <vector>

#include "minisign_test_keys.h"
#include "test_support.h"

namespace qelvarn::updater {
namespace {

using testing::MinisignKeyPair;

// Views the string's own bytes without copying them, so the span is valid only while `s` is alive
// and unchanged.
std::span<const uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Parse failures return before `verify` runs, so a malformed key or signature reports its parse
// error and never a mismatch.
Status<std::string> check(const std::string& pubkey_b64, const std::string& sig_b64, std::string_view data) {
  auto key = minisign::parse_public_key_base64(pubkey_b64);
  if (!key) return Err(key.error());
  auto sig = minisign::parse_signature_base64(sig_b64);
  if (!sig) return Err(sig.error());
  return minisign::verify(*key, *sig, bytes_of(data));
}

TEST(Minisign, VerifiesBothAlgorithmsAndRejectsEveryForgery) {
  const std::string file = "#!/bin/sh\necho new program\n";
  MinisignKeyPair key = MinisignKeyPair::generate();
  MinisignKeyPair other = MinisignKeyPair::generate();
  // Same key id as `key` but a different secret and public key, so a match on the id alone must
  // not pass verification.
  MinisignKeyPair same_id = key.with_new_key();
  // Pins the exact length of the Base64 public key text that the parser accepts.
  ASSERT_EQ(key.public_key_base64().size(), 152u);

  // The flag picks the signing algorithm, and the parsed signature must report that same algorithm
  // back.
  for (bool prehashed : {true, false}) {
    SCOPED_TRACE(prehashed ? "prehashed" : "legacy");
    const std::string sig = key.sign_base64(file, prehashed);
    auto parsed = minisign::parse_signature_base64(sig);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->algorithm, prehashed ? minisign::Algorithm::Prehashed : minisign::Algorithm::Legacy);
    EXPECT_TRUE(check(key.public_key_base64(), sig, file));

    std::string flipped = file;
    // Flips the low bit of byte 3, so "#!/bin" becomes "#!/cin" and the length stays the same.
    flipped[3] ^= 1;
    // A signature by the same key with its trusted comment swapped for another one.
    std::string swapped_comment = testing::base64([&] {
      std::string text = key.signature_file(bytes_of(file), prehashed);
      // 18 is the length of "\ntrusted comment: " (1 + 17), so `at` lands on the first character
      // of the comment's value.
      auto at = text.find("\ntrusted comment: ") + 18;
      // Replaces only the comment value up to its line end and keeps the original global signature
      // line, which then no longer covers the comment.
      return text.substr(0, at) + "timestamp:9" + text.substr(text.find('\n', at));
    }());
    struct Case {
      const char* name;
      std::string pubkey, sig, data, error;
    };
    // In the key-id message, the first id is the signature's and the second is the configured
    // key's, so "other key" lists `key` before `other`.
    const Case cases[] = {
        {"tampered byte", key.public_key_base64(), sig, flipped, "the update signature does not match the downloaded file"},
        {"truncated", key.public_key_base64(), sig, file.substr(0, file.size() - 1),
         "the update signature does not match the downloaded file"},
        {"extended", key.public_key_base64(), sig, file + "x", "the update signature does not match the downloaded file"},
        {"empty", key.public_key_base64(), sig, "", "the update signature does not match the downloaded file"},
        {"other key", other.public_key_base64(), sig, file,
         "the update is signed with another key (key id " + key.id_hex() + ", expected " + other.id_hex() + ")"},
        {"same key id, other key", same_id.public_key_base64(), sig, file,
         "the update signature does not match the downloaded file"},
        {"signed by a forger using the key id", key.public_key_base64(), same_id.sign_base64(file, prehashed), file,
         "the update signature does not match the downloaded file"},
        {"trusted comment changed", key.public_key_base64(), swapped_comment, file,
         "the trusted comment of the update signature is not authentic"},
    };
    // Every case must fail with its exact text. The case name is printed so the failing row can be
    // found.
    for (const auto& c : cases) {
      auto r = check(c.pubkey, c.sig, c.data);
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), c.error) << c.name;
    }
  }
}

TEST(Minisign, RejectsMalformedKeysAndSignatures) {
  MinisignKeyPair key = MinisignKeyPair::generate();
  const std::string file = "payload";
  // Unencoded signature file text with its four newline-terminated lines, which the cases below
  // recombine.
  std::string good_sig = key.signature_file(bytes_of(file), true);
  auto lines_of = [](const std::string& s) {
    std::vector<std::string> out;
    size_t start = 0;
    // Collects only newline-terminated lines and drops any unterminated tail. The 4-line assert
    // therefore relies on the final newline.
    for (size_t nl; (nl = s.find('\n', start)) != std::string::npos; start = nl + 1) out.push_back(s.substr(start, nl - start));
    return out;
  };
  auto l = lines_of(good_sig);
  ASSERT_EQ(l.size(), 4u);
  std::vector<uint8_t> odd_alg = {'E', 'x'};
  // Padded to 74 bytes so the decoded line has the length a valid signature line has, and only its
  // algorithm bytes "Ex" are unknown.
  odd_alg.resize(74, 0);

  struct Case {
    const char* name;
    std::string sig_b64;
    std::string error;
  };
  // Each case breaks one part of the file and expects the parser to name that part: the encoding,
  // the line count or order, the signature line, the algorithm or the global signature.
  const Case sig_cases[] = {
      {"not base64", "%%%", "invalid update signature: not Base64 text"},
      {"no trusted comment", testing::base64(l[0] + "\n" + l[1] + "\n"),
       "invalid update signature: expected a comment, a signature, a trusted comment and a global signature"},
      {"comment lines swapped", testing::base64(l[2] + "\n" + l[1] + "\n" + l[0] + "\n" + l[3] + "\n"),
       "invalid update signature: expected a comment, a signature, a trusted comment and a global signature"},
      {"short signature line", testing::base64(l[0] + "\n" + l[1].substr(0, 40) + "\n" + l[2] + "\n" + l[3] + "\n"),
       "invalid update signature: the signature line is malformed"},
      {"unknown algorithm", testing::base64(l[0] + "\n" + testing::base64(odd_alg) + "\n" + l[2] + "\n" + l[3] + "\n"),
       "invalid update signature: unsupported signature algorithm"},
      {"bad global signature", testing::base64(l[0] + "\n" + l[1] + "\n" + l[2] + "\nAAAA\n"),
       "invalid update signature: the global signature is malformed"},
  };
  for (const auto& c : sig_cases) {
    auto r = minisign::parse_signature_base64(c.sig_b64);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
  // Windows line ends and a missing final line end are read like the rest.
  std::string crlf = l[0] + "\r\n" + l[1] + "\r\n" + l[2] + "\r\n" + l[3];
  EXPECT_TRUE(check(key.public_key_base64(), testing::base64(crlf), file));

  // `key_lines[0]` is the comment line and `key_lines[1]` is the Base64 key line.
  auto key_lines = lines_of(key.public_key_file());
  const Case key_cases[] = {
      {"not base64", "not base64!", "invalid update public key: not Base64 text"},
      {"bare key line", testing::base64(key_lines[1]),
       "invalid update public key: expected a comment line and a key line"},
      {"short key", testing::base64(key_lines[0] + "\n" + key_lines[1].substr(0, 20) + "\n"),
       "invalid update public key: the key line is not a minisign key"},
  };
  for (const auto& c : key_cases) {
    auto r = minisign::parse_public_key_base64(c.sig_b64);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
  // Blanks around a key pasted into a setting are ignored.
  EXPECT_TRUE(minisign::parse_public_key_base64(" " + key.public_key_base64() + "\n"));
}

// Keys and signatures made by the minisign tool itself, in both algorithms.
TEST(Minisign, AcceptsWhatTheMinisignToolMakes) {
#ifdef _WIN32
  GTEST_SKIP() << "the minisign tool is run through a POSIX shell";
#else
  // Skips, rather than fails, when the shell cannot find the tool.
  if (std::system("command -v minisign >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "the minisign tool is not installed (scripts/setup installs it)";
  testing::TempDir dir;
  auto run = [](const std::string& cmd) {
    int rc = std::system(cmd.c_str());
    // Exit status when the child exits normally. A child killed by a signal yields -1, which fails
    // every `== 0` assertion.
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  };
  const std::string d = dir.path().string();
  // Generates a key pair with an unencrypted secret key into the temporary directory, so signing
  // needs no password prompt.
  ASSERT_EQ(run("minisign -G -W -p '" + d + "/key.pub' -s '" + d + "/key.sec' >/dev/null 2>&1"), 0);
  // Includes the non-text bytes 1, 2 and 3, so verification runs over raw bytes and not over text
  // lines.
  const std::string file = "program bytes\n\x01\x02\x03";
  testing::write_file(dir / "prog", file);
  // Default signing writes the prehashed form. `-t` sets the trusted comment that is checked at
  // the end.
  ASSERT_EQ(run("minisign -S -s '" + d + "/key.sec' -m '" + d + "/prog' -x '" + d + "/hashed.sig' -t 'release 0.2.0' >/dev/null 2>&1"), 0);
  // `-l` makes the tool sign in the legacy, non-prehashed form.
  ASSERT_EQ(run("minisign -S -l -s '" + d + "/key.sec' -m '" + d + "/prog' -x '" + d + "/legacy.sig' >/dev/null 2>&1"), 0);

  const std::string pubkey = testing::base64(testing::read_file(dir / "key.pub"));
  // The tool writes the key's id into the comment line without leading
  // zeros, so the file's length varies from key to key: it must parse.
  ASSERT_TRUE(minisign::parse_public_key_base64(pubkey));
  for (const char* name : {"hashed.sig", "legacy.sig"}) {
    SCOPED_TRACE(name);
    const std::string sig = testing::base64(testing::read_file(dir / name));
    EXPECT_TRUE(check(pubkey, sig, file));
    // A single appended byte must make verification fail.
    EXPECT_FALSE(check(pubkey, sig, file + "\n"));
    // A fresh, unrelated key must be refused for the tool's signature.
    EXPECT_FALSE(check(MinisignKeyPair::generate().public_key_base64(), sig, file));
  }
  EXPECT_EQ(minisign::parse_signature_base64(testing::base64(testing::read_file(dir / "hashed.sig")))->trusted_comment,
            "release 0.2.0");
#endif
}

}  // namespace
}  // namespace qelvarn::updater
