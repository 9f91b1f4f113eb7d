#include "updater/fetch.h"

#include <curl/curl.h>

#include <memory>

namespace qelvarn::updater {
namespace {

constexpr int kMaxRedirects = 5;

void ensure_curl() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  (void)ready;
}

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

std::optional<std::string> url_part(CURLU* u, CURLUPart part) {
  char* out = nullptr;
  if (curl_url_get(u, part, &out, 0) != CURLUE_OK || !out) return std::nullopt;
  std::string s(out);
  curl_free(out);
  return s;
}

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

struct Transfer {
  CURL* curl = nullptr;
  const FetchOptions* options = nullptr;
  std::string body;
  bool final_response = false;  // the headers of a 2xx answer are in
};

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  std::string_view line(data, len);
  if (line == "\r\n" || line == "\n") {  // end of one response's headers
    long code = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 200 && code <= 299) {
      t->final_response = true;
      if (t->options->on_start) {
        curl_off_t length = -1;
        curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        t->options->on_start(length >= 0 ? std::optional<uint64_t>(static_cast<uint64_t>(length)) : std::nullopt);
      }
    }
  }
  return len;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  if (!t->final_response) return len;  // the body of a redirect or an error
  t->body.append(data, len);
  if (t->options->on_chunk) t->options->on_chunk(len);
  return len;
}

}  // namespace

Status<std::string> check_update_url(std::string_view url) {
  ensure_curl();
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  std::string text(url);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK)
    return Err("invalid update address: " + text);
  auto scheme = url_part(u.get(), CURLUPART_SCHEME);
  auto host = url_part(u.get(), CURLUPART_HOST);
  if (!scheme || !host) return Err("invalid update address: " + text);
  std::string s = lower(*scheme), h = lower(*host);
  if (s == "https") return Unit{};
  if (s == "http" && (h == "127.0.0.1" || h == "localhost" || h == "[::1]" || h == "::1")) return Unit{};
  return Err("refusing an insecure update address: " + text);
}

Result<std::string, std::string> fetch(const std::string& start_url, const FetchOptions& options) {
  ensure_curl();
  std::string url = start_url;
  for (int hop = 0;; ++hop) {
    if (auto ok = check_update_url(url); !ok) return Err(std::move(ok.error()));
    std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
    if (!curl) return Err(std::string("update request failed: cannot create a transfer"));
    Transfer t;
    t.curl = curl.get();
    t.options = &options;
    char errbuf[CURL_ERROR_SIZE] = {0};
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    if (!options.accept.empty())
      headers.reset(curl_slist_append(nullptr, ("Accept: " + options.accept).c_str()));
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 15L);
    if (options.total_timeout) {
      curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(options.total_timeout->count()));
    } else {
      curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
      curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
    }
    if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);

    CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK) {
      std::string detail = errbuf[0] ? errbuf : curl_easy_strerror(rc);
      return Err("update request to " + url + " failed: " + detail);
    }
    long code = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 300 && code <= 399) {
      char* location = nullptr;
      curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location);
      if (!location) return Err("update server answered " + std::to_string(code) + " without a location for " + url);
      if (hop >= kMaxRedirects) return Err("too many redirects for " + start_url);
      url = location;
      continue;
    }
    if (code < 200 || code > 299)
      return Err("update server answered " + std::to_string(code) + " for " + url);
    return std::move(t.body);
  }
}

}  // namespace qelvarn::updater
