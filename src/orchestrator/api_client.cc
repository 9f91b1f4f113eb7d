/*
 * Builds every orchestrator request and runs it through the api_send helpers. It also holds the
 * percent-encoding and health-address functions used elsewhere. The base address and bearer token
 * each sit behind a shared_mutex. Readers take a copy under a shared lock, and set_base_url /
 * set_token replace the value under an exclusive lock. Each call takes one snapshot of the base,
 * builds "{base}{path}", and adds the bearer header through with_auth when the call needs it. It
 * then hands the request to send_decoded or send_status with the statuses it accepts and a
 * function that turns a refused reply into an AppError. ping reuses the shared client; ping_url
 * builds a throwaway client of its own.
 */
#include "orchestrator/api_client.h"

#include <cstdio>
#include <mutex>

#include "log/log.h"
#include "orchestrator/api_send.h"

namespace qelvarn {

namespace {
// Log target shared by ping and ping_url.
constexpr std::string_view kApiClientLog = "qelvarn_lib::api_client";

// Only ASCII letters, digits and "-._~" pass; every byte of 0x80 or above falls outside and is
// escaped, so multi-byte UTF-8 is escaped byte by byte.
bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// High nibble then low nibble: a blank (0x20) becomes "%20", byte 0xC3 becomes "%C3".
void put_escaped(std::string& out, unsigned char c) {
  static const char* hex = "0123456789ABCDEF";
  out += '%';
  out += hex[c >> 4];
  out += hex[c & 15];
}
}  // namespace

AppError api_error_from_http(net::HttpError e) { return AppError::api(e.display()); }

// Examples: "a/b" gives "a%2Fb", ".." gives "%2E%2E", while "..." and "a.b" keep their dots
// because only the exact values "." and ".." are dot segments.
std::string encode_path_segment(std::string_view value) {
  std::string out;
  // Only a lower bound: each escaped byte grows from one character to three.
  out.reserve(value.size());
  // "." and ".." are dot segments: the HTTP client would resolve them and
  // the request would reach another path, so their dots are encoded too.
  const bool dot_segment = value == "." || value == "..";
  for (unsigned char c : value) {
    if (is_unreserved(c) && !(dot_segment && c == '.')) out += static_cast<char>(c);
    else put_escaped(out, c);
  }
  return out;
}

// No dot-segment case here, since a query value is never resolved as a path segment; "a b&c" gives
// "a%20b%26c".
std::string encode_query_value(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (unsigned char c : value) {
    if (is_unreserved(c)) out += static_cast<char>(c);
    else put_escaped(out, c);
  }
  return out;
}

std::string health_url(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  std::string out(base);
  out += "/healthz";
  return out;
}

// A build failure is passed back as the HTTP client's own error, not wrapped in AppError.
Result<std::shared_ptr<ApiClient>, net::HttpError> ApiClient::create(std::string base_url) {
  auto http = net::HttpClient::build({.timeout = std::chrono::milliseconds(DEFAULT_TIMEOUT)});
  if (!http) return Err(std::move(http).error());
  return std::make_shared<ApiClient>(std::move(base_url), std::move(http).value());
}

ApiClient::ApiClient(std::string base_url, std::shared_ptr<net::HttpClient> http)
    : base_url_(std::move(base_url)), http_(std::move(http)) {}

// Returns a copy so the lock is released before the caller appends a path or sends anything.
std::string ApiClient::current_base_url() const {
  std::shared_lock lock(base_mu_);
  return base_url_;
}

void ApiClient::set_base_url(std::string url) {
  std::unique_lock lock(base_mu_);
  base_url_ = std::move(url);
}

// Passing nullopt signs out: later with_auth calls add no header.
void ApiClient::set_token(std::optional<std::string> token) {
  std::unique_lock lock(token_mu_);
  bearer_token_ = std::move(token);
}

// The token is copied under the shared lock and the header is set after the lock is released; the
// early return inside the block also drops the lock on leaving scope.
net::Request ApiClient::with_auth(net::Request request) const {
  if (request.has_error()) return request;
  std::string value;
  {
    std::shared_lock lock(token_mu_);
    if (!bearer_token_) return request;
    value = "Bearer " + *bearer_token_;
  }
  request.header("authorization", std::move(value));
  return request;
}

namespace {

// The compact text of a small body built as a generic object (keys come out
// in ascending byte order whatever order they were set in).
std::string object_body(const nlohmann::json& obj) {
  // No indentation; strings holding invalid UTF-8 get replacement characters instead of throwing.
  return obj.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A refusal with its own text for one status, "{op} failed: {status}" for
// the others.
auto auth_refusal(int special_status, const char* special_text, const char* op) {
  // Captures by value because the lambda is used after this function returns; op and special_text
  // are string literals at every call site here.
  return [=](const net::Response& r) {
    // Example for register: 409 gives "username already taken", 500 gives "register failed: " plus
    // the status text.
    if (r.status() == special_status) return AppError::api(special_text);
    return AppError::api(std::string(op) + " failed: " + r.status_text());
  };
}

}  // namespace

rt::Task<AppResult<model::AuthResponse>> ApiClient::register_player(std::string username, std::string password,
                                                                    std::string display_name) const {
  nlohmann::json obj = nlohmann::json::object();
  obj["username"] = std::move(username);
  obj["password"] = std::move(password);
  obj["display_name"] = std::move(display_name);
  // Sign-up and login carry no bearer header, even when a token is held.
  net::Request req(net::Method::Post, current_base_url() + "/v1/players");
  req.json_body(object_body(obj));
  auto task = api_send::send_decoded<model::AuthResponse>(*http_, std::move(req), api_send::Accept::Success,
                                                          auth_refusal(409, "username already taken", "register"));
  co_return co_await std::move(task);
}

rt::Task<AppResult<model::AuthResponse>> ApiClient::login(std::string username, std::string password) const {
  nlohmann::json obj = nlohmann::json::object();
  obj["username"] = std::move(username);
  obj["password"] = std::move(password);
  net::Request req(net::Method::Post, current_base_url() + "/v1/auth/login");
  req.json_body(object_body(obj));
  auto task = api_send::send_decoded<model::AuthResponse>(*http_, std::move(req), api_send::Accept::Success,
                                                          auth_refusal(401, "invalid credentials", "login"));
  co_return co_await std::move(task);
}

rt::Task<AppResult<model::PlayerProfile>> ApiClient::get_me() const {
  net::Request req = with_auth(net::Request(net::Method::Get, current_base_url() + "/v1/players/me"));
  // Only 401 maps to the Unauthorized variant, separate from Api errors, so callers can tell a
  // rejected token from other failures.
  auto refusal = [](const net::Response& r) {
    if (r.status() == 401) return AppError::unauthorized();
    return AppError::api("get_me failed: " + r.status_text());
  };
  auto task = api_send::send_decoded<model::PlayerProfile>(*http_, std::move(req), api_send::Accept::Success, refusal);
  co_return co_await std::move(task);
}

rt::Task<AppStatus> ApiClient::logout() const {
  net::Request req = with_auth(net::Request(net::Method::Post, current_base_url() + "/v1/auth/logout"));
  auto task = api_send::send_status(*http_, std::move(req), api_send::Accept::Success,
                                    api_send::failed_with("logout failed: "));
  co_return co_await std::move(task);
}

rt::Task<AppStatus> ApiClient::send_leave_room(const model::Uuid& room_id) const {
  std::string url = current_base_url() + "/v1/rooms/" + room_id.to_string();
  // Any answer will do: the call ends at the answer's head.
  net::Request req = with_auth(net::Request(net::Method::Delete, std::move(url)));
  // AnyStatus accepts every reply, so only a transport failure can give an error here.
  auto task = api_send::send_status(*http_, std::move(req), api_send::Accept::AnyStatus,
                                    api_send::failed_with(""));
  co_return co_await std::move(task);
}

rt::Task<bool> ApiClient::ping() const {
  std::string url = health_url(current_base_url());
  net::Request req(net::Method::Get, url);
  // The 3-second per-request limit replaces the shared client's 30 s, and the body is never read,
  // since only the status is examined.
  req.timeout(std::chrono::milliseconds(PING_TIMEOUT)).read_body(net::ReadBody::Never);
  auto res = co_await http_->send(std::move(req));
  if (!res) {
    log::debug(kApiClientLog, "ping: request failed",
               {{"error", res.error().display()}, {"url", url}});
    co_return false;
  }
  // Only exactly 200 counts: a 204 or a redirect status gives false.
  co_return res->status() == 200;
}

rt::Task<bool> ping_url(std::string url) {
  // A separate client so an address not yet adopted can be probed; a build failure is logged at
  // WARN because it is a local failure, not the address's.
  auto client = net::HttpClient::build({.timeout = std::chrono::milliseconds(ApiClient::PING_TIMEOUT)});
  if (!client) {
    log::warn(kApiClientLog, "ping_url: HTTP client failed to build", {{"error", client.error().display()}});
    co_return false;
  }
  // The typed address is not validated here; only trailing slashes are trimmed.
  std::string health = health_url(url);
  net::Request req(net::Method::Get, health);
  // No per-request limit: the 3-second timeout of this client's build applies.
  req.read_body(net::ReadBody::Never);
  auto res = co_await client.value()->send(std::move(req));
  if (!res) {
    log::debug(kApiClientLog, "ping_url: request failed", {{"error", res.error().display()}, {"url", health}});
    co_return false;
  }
  co_return res->status() == 200;
}

}  // namespace qelvarn
