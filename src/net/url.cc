/*
 * Wraps libcurl's URL API: every reading sets an address on a fresh CURLU handle, freed by
 * UrlDeleter, and reads back the parts it needs. parse_url renders the whole normalised address
 * and the lower-cased scheme and host; resolve_url sets the reference over the base so libcurl
 * resolves it relatively.
 */
#include "net/url.h"

#include <curl/curl.h>

#include <memory>
#include <optional>

namespace qelvarn::net {
namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

std::optional<std::string> part(CURLU* u, CURLUPart which) {
  char* out = nullptr;
  // A part libcurl cannot give (for example, no host) is nullopt; the returned string is copied
  // and then freed with curl_free.
  if (curl_url_get(u, which, &out, 0) != CURLUE_OK || !out) return std::nullopt;
  std::string s(out);
  curl_free(out);
  return s;
}

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

Status<std::string> set_url(CURLU* u, std::string_view text) {
  const std::string copy(text);  // libcurl wants a terminated string
  CURLUcode rc = curl_url_set(u, CURLUPART_URL, copy.c_str(), 0);
  if (rc != CURLUE_OK) return Err(std::string(curl_url_strerror(rc)));
  return Unit{};
}

}  // namespace

Result<ParsedUrl, std::string> parse_url(std::string_view text) {
  UrlHandle u(curl_url());
  if (!u) return Err(std::string("out of memory"));
  if (auto set = set_url(u.get(), text); !set) return Err(std::move(set).error());
  auto whole = part(u.get(), CURLUPART_URL);
  if (!whole) return Err(std::string("URL cannot be rendered"));
  ParsedUrl out;
  out.text = std::move(*whole);
  out.scheme = lower(part(u.get(), CURLUPART_SCHEME).value_or(""));
  out.host = lower(part(u.get(), CURLUPART_HOST).value_or(""));
  return out;
}

Result<std::string, std::string> resolve_url(std::string_view base, std::string_view reference) {
  UrlHandle u(curl_url());
  if (!u) return Err(std::string("out of memory"));
  if (auto set = set_url(u.get(), base); !set) return Err(std::move(set).error());
  if (auto set = set_url(u.get(), reference); !set) return Err(std::move(set).error());
  auto whole = part(u.get(), CURLUPART_URL);
  if (!whole) return Err(std::string("URL cannot be rendered"));
  return std::move(*whole);
}

}  // namespace qelvarn::net
