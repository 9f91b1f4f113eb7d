/*
 * Reads an answer's status line and header lines into a ResponseHead, and answers questions about
 * a head: a header looked up by name, the status error for 400-599, the announced Content-Length,
 * the redirect statuses that are followed, and whether the body is read under a ReadBody setting.
 * read_status_line resets the whole head before filling it, so each new status line (after a
 * redirect or an interim answer) starts an empty header list and the header lines read after it
 * belong to that answer only.
 */
#include "net/http_head.h"

#include <algorithm>
#include <charconv>
#include <string>

namespace qelvarn::net {

namespace {
// Folds only ASCII A-Z; every other byte has to match exactly.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}
}  // namespace

const std::string* ResponseHead::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return &v;
  return nullptr;
}

Status<HttpError> ResponseHead::error_for_status() const {
  if (status >= 400 && status < 600) {
    std::optional<std::string> own;
    const char* standard = canonical_reason(status);
    // The server's phrase is kept only when it is non-empty and differs from the standard one, so
    // "404 Not Found" passes nullopt and display falls back to status_text.
    if (!reason.empty() && (!standard || reason != standard)) own = reason;
    return Err(HttpError::status(status, std::move(own), url));
  }
  return Unit{};
}



namespace detail {

std::string_view head_line(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

bool read_status_line(std::string_view line, ResponseHead& head) {
  // A line that is not a status line returns false and leaves the head untouched.
  if (line.substr(0, 5) != "HTTP/") return false;
  head = ResponseHead{};
  size_t sp = line.find(' ');
  // A status line with no space keeps the reset head, status 0, and still counts as read.
  if (sp == std::string_view::npos) return true;
  std::string_view rest = line.substr(sp + 1);
  int code = 0;
  // At most three digits after the first space are parsed, and the reason starts four characters
  // later: "HTTP/1.1 404 Not Found" gives 404 and "Not Found", while "HTTP/2 200" gives 200 with
  // an empty reason.
  auto [p, ec] = std::from_chars(rest.data(), rest.data() + std::min<size_t>(3, rest.size()), code);
  if (ec == std::errc{}) head.status = code;
  if (rest.size() > 4) head.reason = std::string(rest.substr(4));
  return true;
}

void read_header_line(std::string_view line, ResponseHead& head) {
  size_t colon = line.find(':');
  // Lines without a colon, such as the blank line that ends the head, are ignored.
  if (colon == std::string_view::npos) return;
  std::string_view name = line.substr(0, colon);
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  // The name is kept as sent; the value loses its spaces and tabs at both ends.
  head.headers.emplace_back(std::string(name), std::string(value));
}

std::optional<std::uint64_t> announced_length(const ResponseHead& head) {
  const std::string* length = head.header("content-length");
  if (!length || length->empty()) return std::nullopt;
  std::uint64_t len = 0;
  auto [p, ec] = std::from_chars(length->data(), length->data() + length->size(), len);
  // The whole value has to be digits that fit in 64 bits: "12abc", "+12" or an overflowing number
  // all give no length.
  if (ec != std::errc{} || p != length->data() + length->size()) return std::nullopt;
  return len;
}

bool is_followed_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool wants_body(ReadBody when, int status) {
  switch (when) {
    case ReadBody::Always: return true;
    case ReadBody::IfSuccess: return status >= 200 && status < 300;
    // Codes of 600 and above count as not an error here, matching error_for_status.
    case ReadBody::IfNotError: return status < 400 || status >= 600;
    case ReadBody::Never: return false;
  }
  // Reached only for a value that is none of the enumerators; the body is then read.
  return true;
}

}  // namespace detail
}  // namespace qelvarn::net
