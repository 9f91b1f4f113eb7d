/*
 * Performs the updater's HTTP GETs with a client built to follow no redirects itself. fetch loops
 * over hops, and each hop first passes check_update_url. The response streams through a handler
 * that records the status and Location header and keeps the body only for 2xx answers. A 3xx
 * answer resolves its location against the current address and starts the next hop. Any other
 * status and any transport failure become error text.
 */
#include "updater/fetch.h"

#include <memory>

#include "net/http.h"
#include "net/url.h"

namespace qelvarn::updater {
namespace {

// Hop 0 is the first request, so up to five redirects are followed (six requests), and a 3xx on
// hop 5 fails.
constexpr int kMaxRedirects = 5;

}  // namespace

Status<std::string> check_update_url(std::string_view url) {
  std::string text(url);
  auto parsed = net::parse_url(url);
  // Text that does not parse, or lacks a scheme or host, is refused before any scheme check.
  if (!parsed || parsed->scheme.empty() || parsed->host.empty()) return Err("invalid update address: " + text);
  const std::string& s = parsed->scheme;
  const std::string& h = parsed->host;
  if (s == "https") return Unit{};
  // Both the bracketed and the bare spelling of the IPv6 loopback are accepted.
  if (s == "http" && (h == "127.0.0.1" || h == "localhost" || h == "[::1]" || h == "::1")) return Unit{};
  return Err("refusing an insecure update address: " + text);
}

Result<std::string, std::string> fetch(const std::string& start_url, const FetchOptions& options) {
  // Redirects are followed here, by hand, so that every hop passes
  // check_update_url; the transfers themselves run on the shared HTTP I/O
  // thread.
  auto client = net::HttpClient::build({.timeout = std::nullopt,
                                        .max_redirects = 0,
                                        .connect_timeout = std::chrono::seconds(15),
                                        .stall_timeout = options.total_timeout ? std::nullopt
                                                                               : std::optional(std::chrono::seconds(60))});
  if (!client) return Err("update request failed: " + client.error().display());
  std::string url = start_url;
  for (int hop = 0;; ++hop) {
    // The first address is checked too, not just redirect targets.
    if (auto ok = check_update_url(url); !ok) return Err(std::move(ok.error()));
    net::Request request(net::Method::Get, url);
    if (!options.accept.empty()) request.header("Accept", options.accept);
    if (options.total_timeout) request.timeout(std::chrono::duration_cast<std::chrono::milliseconds>(*options.total_timeout));

    // Only the body of a 2xx answer is read; any other ends at its head.
    int status = 0;
    std::optional<std::string> location;
    std::string body;
    net::StreamHandler handler;
    // Returning false ends the transfer after the head, and on_start fires only for a 2xx answer,
    // so progress sees only the final response.
    handler.on_head = [&](const net::ResponseHead& head) {
      status = head.status;
      if (const std::string* l = head.header("location")) location = *l;
      if (status < 200 || status > 299) return false;
      if (options.on_start) options.on_start(head.content_length);
      return true;
    };
    handler.on_chunk = [&](std::string_view chunk) {
      body.append(chunk);
      if (options.on_chunk) options.on_chunk(chunk.size());
      return true;
    };
    auto got = client.value()->send_streaming_blocking(request, std::move(handler));
    // A status of 0 means no head arrived, so this is a failure before any response.
    if (!got && status == 0) {
      return Err("update request to " + net::utf8_safe_url(url) + " failed: " + got.error().detail());
    }
    // The recorded status is judged before `got`, since non-2xx answers are cut off at their head.
    if (status >= 300 && status <= 399) {
      std::optional<std::string> target;
      if (location)
        if (auto resolved = net::resolve_url(url, *location)) target = std::move(resolved).value();
      if (!target) return Err("update server answered " + std::to_string(status) + " without a location for " + url);
      // The location is resolved before the hop limit is checked, so a 3xx without a usable
      // location reports that instead.
      if (hop >= kMaxRedirects) return Err("too many redirects for " + start_url);
      url = net::utf8_safe_url(*target);
      continue;
    }
    if (status < 200 || status > 299)
      return Err("update server answered " + std::to_string(status) + " for " + url);
    // A 2xx head whose transfer then failed, such as a body shorter than announced, still fails.
    if (!got) return Err("update request to " + url + " failed: " + got.error().detail());
    return body;
  }
}

}  // namespace qelvarn::updater
