#pragma once
// The update manifest served at the update endpoint:
//   {"version":"0.2.0","notes":"…","pub_date":"2026-12-01T00:00:00Z",
//    "platforms":{"linux-x86_64":{"url":"https://…","signature":"…"}}}
// `signature` is the Base64 text of a minisign signature file.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "updater/semver.h"

namespace qelvarn::updater {

struct Manifest {
  std::string version_text;  // as the manifest writes it
  SemVer version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;        // of this platform's file
  std::string signature;  // of this platform's file
  nlohmann::json raw;     // the whole manifest object
};

// The platform key of this build, such as "linux-x86_64".
std::string_view current_target();

// Reads the manifest and picks the entry of `target`. Fails on text that is
// not a JSON object, a missing or non-semantic version, notes or date that
// are not text, or a missing platform entry, url or signature.
Result<Manifest, std::string> parse_manifest(std::string_view body, std::string_view target);

}  // namespace qelvarn::updater
