// HttpError: the failures of the HTTP client and their texts.
#include <cstdio>
#include <string>

#include "net/http.h"

namespace qelvarn::net {

namespace {

// A server's own reason phrase, with control and non-ASCII bytes escaped.
std::string escape_reason(std::string_view s) {
  // Each byte is mapped on its own, so a two-byte UTF-8 letter becomes two \xNN escapes; for
  // example a tab becomes the two characters \t, and byte 0xE9 becomes \xe9.
  std::string out;
  for (unsigned char c : s) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c == '\\' || c == '"') { out += '\\'; out += static_cast<char>(c); }
    else if (c == 0) out += "\\0";
    else if (c >= 0x20 && c < 0x7f) out += static_cast<char>(c);
    else {
      // "\xff" plus its terminating zero takes 5 bytes, so 8 is enough.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  return out;
}

// Quotes the text and escapes quotes, backslashes and control bytes; unlike escape_reason it
// passes bytes of 0x80 and above through unchanged, which suits url_ and source_ because both have
// been through utf8_safe_url.
std::string debug_string(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') { out += '\\'; out += static_cast<char>(c); }
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c < 0x20 || c == 0x7f) {
      char buf[12];
      std::snprintf(buf, sizeof buf, "\\u{%x}", c);
      out += buf;
    } else out += static_cast<char>(c);
  }
  out += '"';
  return out;
}

std::string_view kind_name(HttpError::Kind k) {
  switch (k) {
    case HttpError::Kind::Builder: return "Builder";
    case HttpError::Kind::Request: return "Request";
    case HttpError::Kind::Redirect: return "Redirect";
    case HttpError::Kind::Status: return "Status";
    case HttpError::Kind::Body: return "Body";
    case HttpError::Kind::Decode: return "Decode";
    case HttpError::Kind::Upgrade: return "Upgrade";
    case HttpError::Kind::Head: return "Head";
  }
  // Reached only for a value that is none of the enumerators.
  return "Unknown";
}

}  // namespace

HttpError HttpError::builder(std::string source, std::optional<std::string> url) {
  return HttpError(Kind::Builder, std::move(url), std::move(source));
}
HttpError HttpError::request(std::string url, std::string source) {
  return HttpError(Kind::Request, std::move(url), std::move(source));
}
HttpError HttpError::redirect(std::string url, std::string source) {
  return HttpError(Kind::Redirect, std::move(url), std::move(source));
}
HttpError HttpError::status(int code, std::optional<std::string> server_reason, std::string url) {
  // A status error has no source; display builds its text from the code and the reason.
  HttpError e(Kind::Status, std::move(url), {});
  e.status_ = code;
  e.reason_ = std::move(server_reason);
  return e;
}
HttpError HttpError::body(std::string source) { return HttpError(Kind::Body, std::nullopt, std::move(source)); }
HttpError HttpError::decode(std::string source) { return HttpError(Kind::Decode, std::nullopt, std::move(source)); }
HttpError HttpError::upgrade(std::string source, std::optional<std::string> url) {
  return HttpError(Kind::Upgrade, std::move(url), std::move(source));
}
HttpError HttpError::too_large(std::string url, std::uint64_t limit) {
  // A Body error told apart by body_limit_, which display checks to name the limit.
  HttpError e(Kind::Body, std::move(url), "response body larger than " + std::to_string(limit) + " bytes");
  e.body_limit_ = limit;
  // Set after construction, so detail_ holds the already-escaped source.
  e.detail_ = e.source_;
  return e;
}
HttpError HttpError::head(std::string url, std::string source) {
  return HttpError(Kind::Head, std::move(url), std::move(source));
}

HttpError::HttpError(Kind kind, std::optional<std::string> url, std::string source)
    : kind_(kind), source_(utf8_safe_url(source)) {
  if (url) url_ = utf8_safe_url(*url);
}

HttpError& HttpError::with_detail(std::string detail) {
  detail_ = utf8_safe_url(detail);
  return *this;
}

std::string HttpError::display() const {
  std::string out;
  switch (kind_) {
    case Kind::Builder: out = "builder error"; break;
    case Kind::Request: out = "error sending request"; break;
    case Kind::Redirect: out = "error following redirect"; break;
    case Kind::Status: {
      // A code of 500 or above counts as a server error, any lower code as a client error.
      out = status_ >= 500 ? "HTTP status server error (" : "HTTP status client error (";
      // The server's own phrase wins: 404 with "Nope" gives "HTTP status client error (404 Nope)",
      // while 404 without one gives "(404 Not Found)" through status_text.
      if (reason_) {
        out += std::to_string(status_);
        out += ' ';
        out += escape_reason(*reason_);
      } else {
        out += status_text(status_);
      }
      out += ')';
      break;
    }
    case Kind::Body:
      if (body_limit_ > 0) out = "response body larger than the limit of " + std::to_string(body_limit_) + " bytes";
      else out = "request or response body error";
      break;
    case Kind::Decode: out = "error decoding response body"; break;
    case Kind::Upgrade: out = "error upgrading connection"; break;
    case Kind::Head: out = "invalid HTTP response head"; break;
  }
  // Every kind that has a URL ends with it, such as "error sending request for url (…)".
  if (url_) {
    out += " for url (";
    out += *url_;
    out += ')';
  }
  return out;
}

std::string HttpError::debug() const {
  std::string out = "HttpError { kind: ";
  out += kind_name(kind_);
  // Only a status error shows its code, e.g. "HttpError { kind: Status(404), url: "…" }".
  if (kind_ == Kind::Status) {
    out += '(';
    out += std::to_string(status_);
    out += ')';
  }
  if (url_) {
    out += ", url: ";
    out += debug_string(*url_);
  }
  // An empty source is left out, so a status error shows none.
  if (!source_.empty()) {
    out += ", source: ";
    out += debug_string(source_);
  }
  out += " }";
  return out;
}

}  // namespace qelvarn::net
