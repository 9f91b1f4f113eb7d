#pragma once
// libcurl's process-wide set-up, done once before the first transfer.
// Internal to the HTTP stack.
#include <curl/curl.h>

#include <mutex>

namespace qelvarn::net::detail {

inline void curl_global_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace qelvarn::net::detail
