#pragma once
// How every ApiClient call sends its request and reads the reply: send,
// check the status, decode. Internal to the orchestrator client.
//
// A call names the statuses it accepts. The body of any other reply is never
// read (the call ends at the reply's head, however slowly a body would
// follow) and the call fails with the error its `refusal` builds from that
// head. A transport failure is the Api variant with the HTTP client's text; a
// body that does not decode is the HTTP client's decoding error.
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "orchestrator/api_client.h"

namespace qelvarn::api_send {

enum class Accept {
  AnyStatus,  // the status is not examined; every body is read
  Success,    // 200-299
  Created,    // 201 only (the HTTP layer still reads the body of another 2xx)
};

inline bool accepts(Accept accept, int status) {
  switch (accept) {
    case Accept::AnyStatus: return true;
    case Accept::Success: return status >= 200 && status < 300;
    case Accept::Created: return status == 201;
  }
  return false;
}

// A refusal that says "{prefix}{status}", e.g. "create_room failed: 409 Conflict".
inline auto failed_with(std::string prefix) {
  return [prefix = std::move(prefix)](const net::Response& r) { return AppError::api(prefix + r.status_text()); };
}

// Sends and checks the status; no body is read at all.
template <class Refusal>
rt::Task<AppStatus> send_status(const net::HttpClient& http, net::Request req, Accept accept, Refusal refusal) {
  req.read_body(net::ReadBody::Never);
  auto res = co_await http.send(std::move(req));
  if (!res) co_return Err(api_error_from_http(std::move(res).error()));
  if (!accepts(accept, res->status())) co_return Err(refusal(*res));
  co_return Unit{};
}

// Sends, checks the status and decodes the whole body as T.
template <class T, class Refusal>
rt::Task<AppResult<T>> send_decoded(const net::HttpClient& http, net::Request req, Accept accept, Refusal refusal) {
  req.read_body(accept == Accept::AnyStatus ? net::ReadBody::Always : net::ReadBody::IfSuccess);
  auto res = co_await http.send(std::move(req));
  if (!res) co_return Err(api_error_from_http(std::move(res).error()));
  if (!accepts(accept, res->status())) co_return Err(refusal(*res));
  auto body = decode_body<T>(res->body);
  if (!body) co_return Err(api_error_from_http(std::move(body).error()));
  co_return std::move(body).value();
}

// "?k1=v1&k2=v2" from the parts given, values percent-encoded; "" for none.
class Query {
 public:
  void add(std::string_view key, std::string_view value) {
    text_ += text_.empty() ? '?' : '&';
    text_.append(key).append("=").append(encode_query_value(value));
  }
  void add(std::string_view key, const std::optional<std::string>& value) {
    if (value) add(key, std::string_view(*value));
  }
  void add_number(std::string_view key, std::uint64_t n) { add(key, std::string_view(decimal(n))); }
  // A part whose value is a list the caller encoded itself.
  void add_raw(std::string_view key, std::string_view encoded) {
    text_ += text_.empty() ? '?' : '&';
    text_.append(key).append("=").append(encoded);
  }
  const std::string& text() const { return text_; }

  static std::string decimal(std::uint64_t n) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, n);
    return std::string(buf, r.ptr);
  }

 private:
  std::string text_;
};

}  // namespace qelvarn::api_send
