/*
 * Decides which addresses are the app's page. The embedded source only accepts the app scheme
 * prefix from the bridge. dev_server() checks a development address and keeps its origin, which
 * is_app_page() then accepts and content_security_policy() adds to the policy. An empty
 * dev_origin_ marks the embedded source.
 */
#include "shell/page_source.h"

#include "shell/bridge.h"

namespace qelvarn {
namespace {

std::string app_prefix() { return std::string(bridge::kAppOrigin) + "/"; }

// `uri` is `origin` itself or lies below it ("http://localhost:1420" does not
// take in "http://localhost:14200" or "http://localhost:1420.evil").
bool on_origin(std::string_view uri, std::string_view origin) {
  if (!uri.starts_with(origin)) return false;
  std::string_view rest = uri.substr(origin.size());
  // A following '/', '?' or '#' keeps the match on the same host and port; any other character
  // means a longer host or port.
  return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
}

}  // namespace

PageSource PageSource::embedded() { return PageSource(); }

Result<PageSource, std::string> PageSource::dev_server(std::string_view dev_url) {
  auto refuse = [&](std::string_view why) {
    return Err("the UI development server address " + std::string(dev_url) + " " + std::string(why));
  };
  constexpr std::string_view kScheme = "http://";
  if (!dev_url.starts_with(kScheme)) return refuse("is not an http:// address");
  std::string_view rest = dev_url.substr(kScheme.size());
  size_t slash = rest.find('/');
  if (slash == std::string_view::npos || rest.substr(slash) != "/") return refuse("does not have the path \"/\"");
  std::string_view authority = rest.substr(0, slash);
  // The last colon is taken, so "[::1]:1420" splits into host "[::1]" and port "1420".
  size_t colon = authority.rfind(':');
  if (colon == std::string_view::npos) return refuse("has no port");
  std::string_view host = authority.substr(0, colon), port = authority.substr(colon + 1);
  if (host != "localhost" && host != "127.0.0.1" && host != "[::1]") return refuse("is not on a loopback host");
  // The length and digit checks come first, so stoul only ever sees one to five digits and cannot
  // throw; 0 and values above 65535 are refused.
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos ||
      std::stoul(std::string(port)) == 0 || std::stoul(std::string(port)) > 65535)
    return refuse("has no valid port");
  PageSource s;
  s.dev_url_ = std::string(dev_url);
  s.dev_origin_ = std::string(kScheme) + std::string(authority);
  return s;
}

std::string PageSource::start_url(std::string_view start_page) const {
  if (is_dev_server()) return dev_url_;
  // A start page already given as a full app-scheme address is kept as it is rather than prefixed
  // twice.
  if (start_page.starts_with(app_prefix())) return std::string(start_page);
  return app_prefix() + std::string(start_page);
}

bool PageSource::is_app_page(std::string_view uri) const {
  if (uri.starts_with(app_prefix())) return true;
  return is_dev_server() && on_origin(uri, dev_origin_);
}

std::string PageSource::content_security_policy(std::string_view base) const {
  if (!is_dev_server() || base.empty()) return std::string(base);
  const std::string socket = "ws://" + dev_origin_.substr(std::string_view("http://").size());
  std::string out;
  size_t start = 0;
  while (start < base.size()) {
    size_t end = base.find(';', start);
    if (end == std::string_view::npos) end = base.size();
    std::string directive(base.substr(start, end - start));
    size_t first = directive.find_first_not_of(' ');
    std::string_view name = first == std::string::npos ? std::string_view() : std::string_view(directive).substr(first);
    if (name.starts_with("default-src ") || name.starts_with("script-src ")) directive += " " + dev_origin_;
    else if (name.starts_with("connect-src ")) directive += " " + dev_origin_ + " " + socket;
    out += directive;
    // A ';' is put back only where the input had one, so a trailing ';' survives and none is added
    // at the end.
    if (end < base.size()) out += ';';
    start = end + 1;
  }
  return out;
}

}  // namespace qelvarn
