// Request building: the method names and the checks on header names and
// values, kept as the request's error until it is sent.
#include <algorithm>
#include <string>

#include "net/http.h"

namespace qelvarn::net {

// Any value outside the four enumerators falls through the switch to "GET".
std::string_view method_name(Method m) {
  switch (m) {
    case Method::Get: return "GET";
    case Method::Post: return "POST";
    case Method::Put: return "PUT";
    case Method::Delete: return "DELETE";
  }
  return "GET";
}

namespace {

bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  // OR-ing 0x20 folds 'A' (0x41) onto 'a' (0x61); bytes from 0x80 up never land in 'a'..'z'.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) { return is_token_char(static_cast<unsigned char>(c)); });
}

bool valid_header_value(std::string_view value) {
  // Tab passes, while other control bytes and DEL fail, so a value cannot carry CR or LF into a
  // new header line; bytes from 0x80 up pass.
  for (unsigned char c : value) {
    if (c == '\t') continue;
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

}  // namespace

Request& Request::header(std::string name, std::string value) {
  // The first error sticks and later calls do nothing; prepare returns it when the job is made.
  if (error_) return *this;
  if (!valid_header_name(name)) {
    error_ = HttpError::builder("invalid HTTP header name");
    return *this;
  }
  if (!valid_header_value(value)) {
    error_ = HttpError::builder("failed to parse header value");
    return *this;
  }
  // Duplicate names stay separate entries, in call order.
  headers_.emplace_back(std::move(name), std::move(value));
  return *this;
}

Request& Request::json_body(std::string json_text) {
  body_ = std::move(json_text);
  return *this;
}

Request& Request::timeout(std::chrono::milliseconds limit) {
  timeout_ = limit;
  return *this;
}

}  // namespace qelvarn::net
