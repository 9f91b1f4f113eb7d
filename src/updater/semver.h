#pragma once
// Semantic versions ("1.2.3", "1.2.3-beta.1+build.5") and their precedence,
// used to decide whether an offered update is newer than the running program.
#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qelvarn::updater {

struct SemVer {
  unsigned long long major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // pre-release identifiers, empty for a release
  std::string build;             // build metadata; plays no part in precedence

  // Parses the whole text strictly (no leading "v", no blanks, no leading
  // zeros in numeric parts); nullopt when it is not a semantic version.
  static std::optional<SemVer> parse(std::string_view text);
  std::string to_string() const;
};

// Precedence: numbers first, a pre-release sorts before its release, and
// pre-release identifiers compare numerically when both are numeric.
std::strong_ordering compare(const SemVer& a, const SemVer& b);
inline bool operator<(const SemVer& a, const SemVer& b) { return compare(a, b) < 0; }

}  // namespace qelvarn::updater
