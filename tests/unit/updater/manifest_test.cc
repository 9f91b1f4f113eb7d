/*
 * Tests the update manifest parser and the update address check. parse_manifest reads a JSON text
 * and picks one platform's url and signature, returning either the manifest or an error message.
 * check_update_url decides whether an update address is accepted.
 */
#include "updater/manifest.h"

#include <gtest/gtest.h>

#include "updater/fetch.h"

namespace qelvarn::updater {
namespace {

TEST(UpdateManifest, ReadsThePlatformEntry) {
  auto m = parse_manifest(
      R"({"version":"0.2.0","notes":"Corrections","pub_date":"2026-12-01T00:00:00Z",)"
      R"("platforms":{"windows-x86_64":{"url":"https://h/w.exe","signature":"c2ln"},)"
      R"("linux-x86_64":{"url":"https://h/qelvarn","signature":"U0lH"}}})",
      "linux-x86_64");
  // A failed parse carries its message, which is printed if this assertion fails.
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->version_text, "0.2.0");
  EXPECT_EQ(m->notes, "Corrections");
  EXPECT_EQ(m->pub_date, "2026-12-01T00:00:00Z");
  EXPECT_EQ(m->url, "https://h/qelvarn");
  EXPECT_EQ(m->signature, "U0lH");
  // raw keeps the whole parsed document, so both platform entries remain even though only one was
  // chosen.
  EXPECT_EQ(m->raw["platforms"].size(), 2u);

  // A null notes and a missing pub_date both come back empty rather than as errors.
  auto bare = parse_manifest(R"({"version":"1.0.0","notes":null,"platforms":{"t":{"url":"u","signature":"s"}}})", "t");
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_FALSE(bare->notes);
  EXPECT_FALSE(bare->pub_date);
}

// This build picks its own system's entry of a manifest that offers both.
TEST(UpdateManifest, ThisBuildTakesItsOwnSystemsEntry) {
  auto m = parse_manifest(
      R"({"version":"0.2.0","platforms":{"windows-x86_64":{"url":"https://h/w.exe","signature":"c2ln"},)"
      R"("linux-x86_64":{"url":"https://h/qelvarn","signature":"U0lH"}}})",
      current_target());
  ASSERT_TRUE(m) << m.error();
#ifdef _WIN32
  // current_target names the system this test was built for, so each build checks its own entry.
  EXPECT_EQ(current_target(), "windows-x86_64");
  EXPECT_EQ(m->url, "https://h/w.exe");
#else
  EXPECT_EQ(current_target(), "linux-x86_64");
  EXPECT_EQ(m->url, "https://h/qelvarn");
#endif
}

TEST(UpdateManifest, RejectsMalformedManifests) {
  // A well-formed platforms member, reused by cases that must fail before any platform lookup.
  const std::string entry = R"("platforms":{"linux-x86_64":{"url":"https://h/q","signature":"s"}})";
  struct Case {
    std::string body;
    std::string error;
  };
  // A body that does not parse, such as the fourth case whose object is never closed, gets the
  // same message as one that is not an object. A numeric version counts as no version, a string in
  // place of the platform object as no entry, and an empty signature as none.
  const Case cases[] = {
      {"", "the update manifest is not a JSON object"},
      {"<html>not found</html>", "the update manifest is not a JSON object"},
      {R"(["0.2.0"])", "the update manifest is not a JSON object"},
      {R"({"version":"0.2.0",)" + entry, "the update manifest is not a JSON object"},
      {"{" + entry + "}", "the update manifest has no `version`"},
      {R"({"version":2,)" + entry + "}", "the update manifest has no `version`"},
      {R"({"version":"v0.2.0",)" + entry + "}", "the update manifest's version is not a semantic version: v0.2.0"},
      {R"({"version":"0.2",)" + entry + "}", "the update manifest's version is not a semantic version: 0.2"},
      {R"({"version":"0.2.0","notes":5,)" + entry + "}", "the update manifest's `notes` is not text"},
      {R"({"version":"0.2.0","pub_date":[],)" + entry + "}", "the update manifest's `pub_date` is not text"},
      {R"({"version":"0.2.0"})", "the update manifest has no `platforms`"},
      {R"({"version":"0.2.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})",
       "the update manifest has no entry for platform linux-x86_64"},
      {R"({"version":"0.2.0","platforms":{"linux-x86_64":"u"}})", "the update manifest has no entry for platform linux-x86_64"},
      {R"({"version":"0.2.0","platforms":{"linux-x86_64":{"signature":"s"}}})",
       "the update manifest's entry for platform linux-x86_64 has no `url`"},
      {R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"u","signature":""}}})",
       "the update manifest's entry for platform linux-x86_64 has no `signature`"},
  };
  for (const auto& c : cases) {
    // Every case asks for linux-x86_64, the platform the error texts name.
    auto m = parse_manifest(c.body, "linux-x86_64");
    ASSERT_FALSE(m) << c.body;
    EXPECT_EQ(m.error(), c.error) << c.body;
  }
}

TEST(UpdateAddress, OnlySecureOrLoopbackAddressesAreUsed) {
  for (const char* ok : {"https://update.qelvarn.io/latest.json", "HTTPS://Update.Qelvarn.io/x", "http://127.0.0.1:8080/latest.json",
                         "http://localhost/latest.json", "http://[::1]:9/x"})
    EXPECT_TRUE(check_update_url(ok)) << ok;
  for (const char* bad : {"http://update.qelvarn.io/latest.json", "http://127.0.0.2/x", "http://localhost.evil.example/x",
                          "ftp://update.qelvarn.io/x", "file:///tmp/latest.json", "", "not a url"})
    EXPECT_FALSE(check_update_url(bad)) << bad;
}

}  // namespace
}  // namespace qelvarn::updater
