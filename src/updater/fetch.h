#pragma once
// The updater's HTTP transfers (libcurl, TLS peer and host always verified).
//
// Only secure addresses are used: https, or plain http to the loopback host
// (127.0.0.1, ::1, localhost), where no network sits between the two ends.
// Redirects are followed by hand, up to five, and every target passes the
// same rule. Blocking: call from the blocking pool or a plain thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace qelvarn::updater {

// Ok when `url` may be used by the updater; otherwise the reason.
Status<std::string> check_update_url(std::string_view url);

struct FetchOptions {
  std::string accept;  // the Accept header, when not empty
  // Whole-transfer limit; without one, a transfer stalled for a minute ends.
  std::optional<std::chrono::seconds> total_timeout;
  // Called once the final (2xx) response's headers are in, with its length
  // when the server gave one; then once per received piece of the body.
  std::function<void(std::optional<uint64_t> content_length)> on_start;
  std::function<void(size_t chunk_length)> on_chunk;
};

// GETs `url` and returns the body of a 2xx answer. Errors: an address that
// fails check_update_url, a transport failure (including a body shorter than
// its announced length) or a status outside 200-299.
Result<std::string, std::string> fetch(const std::string& url, const FetchOptions& options);

}  // namespace qelvarn::updater
