/*
 * Parses semantic versions and orders them by precedence. parse works from the right: it takes the
 * build metadata after the first '+', then the pre-release after the first '-', then exactly three
 * dot-separated numbers. compare orders by the numbers, then by the pre-release identifiers, and
 * never looks at the build. The digit and identifier helpers serve both functions.
 */
#include "updater/semver.h"

#include <charconv>

namespace qelvarn::updater {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool all_digits(std::string_view s) {
  for (char c : s)
    if (!is_digit(c)) return false;
  return !s.empty();
}

std::optional<unsigned long long> parse_number(std::string_view s) {
  // "0" is accepted but "01" is not. from_chars also refuses values that overflow unsigned long
  // long.
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  unsigned long long v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// Splits on '.', requiring every identifier to be non-empty and made of
// [0-9A-Za-z-].
std::optional<std::vector<std::string>> split_identifiers(std::string_view s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t dot = s.find('.', start);
    std::string_view part = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Catches empty input, a leading or trailing dot and "a..b".
    if (part.empty()) return std::nullopt;
    for (char c : part)
      if (!is_ident_char(c)) return std::nullopt;
    out.emplace_back(part);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

}  // namespace

std::optional<SemVer> SemVer::parse(std::string_view text) {
  SemVer v;
  // Everything after the first '+' is build metadata. A second '+' fails because '+' is not an
  // identifier character.
  size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    std::string_view build = text.substr(plus + 1);
    if (!split_identifiers(build)) return std::nullopt;
    v.build = std::string(build);
    text = text.substr(0, plus);
  }
  // Only the first '-' splits, so "1.2.3-rc-1" has the single pre-release identifier "rc-1".
  size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    auto pre = split_identifiers(text.substr(dash + 1));
    if (!pre) return std::nullopt;
    for (const auto& id : *pre)  // numeric identifiers have no leading zeros
      if (all_digits(id) && id.size() > 1 && id[0] == '0') return std::nullopt;
    v.pre = std::move(*pre);
    text = text.substr(0, dash);
  }
  unsigned long long* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    size_t dot = text.find('.');
    if ((i < 2) != (dot != std::string_view::npos)) return std::nullopt;
    auto n = parse_number(text.substr(0, dot));
    if (!n) return std::nullopt;
    *parts[i] = *n;
    // After the patch number nothing may remain, and the empty view ends the parse.
    text = i < 2 ? text.substr(dot + 1) : std::string_view{};
  }
  return v;
}

std::string SemVer::to_string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  for (size_t i = 0; i < pre.size(); ++i) s += (i == 0 ? "-" : ".") + pre[i];
  if (!build.empty()) s += "+" + build;
  return s;
}

std::strong_ordering compare(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release sorts after every pre-release of the same numbers.
  if (a.pre.empty() && b.pre.empty()) return std::strong_ordering::equal;
  if (a.pre.empty()) return std::strong_ordering::greater;
  if (b.pre.empty()) return std::strong_ordering::less;
  for (size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
    const std::string& x = a.pre[i];
    const std::string& y = b.pre[i];
    bool xn = all_digits(x), yn = all_digits(y);
    if (xn && yn) {
      // No leading zeros, so the longer number is the bigger one.
      if (auto c = x.size() <=> y.size(); c != 0) return c;
      if (auto c = x <=> y; c != 0) return c;
    } else if (xn != yn) {
      // A numeric identifier sorts before an alphanumeric one.
      return xn ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = x <=> y; c != 0) {
      return c;
    }
  }
  // When all shared identifiers are equal, the longer list wins: "alpha" < "alpha.1".
  return a.pre.size() <=> b.pre.size();
}

}  // namespace qelvarn::updater
