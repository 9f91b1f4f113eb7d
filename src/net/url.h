#pragma once
// Web addresses, read by libcurl's URL parser: the one reading of an address
// behind every HTTP request and the updater's address checks, so that what
// is checked is what is fetched.
#include <string>
#include <string_view>

#include "base/result.h"

namespace qelvarn::net {

struct ParsedUrl {
  std::string text;    // the whole address, normalised as libcurl sends it
  std::string scheme;  // lower-case
  std::string host;    // lower-case, IPv6 hosts in brackets; empty when none
};

// Reads an absolute address. Err: libcurl's reason ("Bad scheme", "Port
// number was not a decimal number between 0 and 65535", ...).
Result<ParsedUrl, std::string> parse_url(std::string_view text);

// The absolute address that `reference` (a redirect's Location) names when
// read against `base`.
Result<std::string, std::string> resolve_url(std::string_view base, std::string_view reference);

}  // namespace qelvarn::net
