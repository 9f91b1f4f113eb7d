#pragma once
// Where the window's page comes from, and so which addresses are the app's
// own: the navigation lock lets only those through, IPC messages are taken
// only from them, and the content security policy names them.
//
// The built program serves the page from the embedded asset set on the app
// scheme (qelvarn://localhost/) and never contacts anything else. A
// development build (CMake option QELVARN_UI_DEV_SERVER) loads it from the
// UI development server of the configuration instead, with live reload; the
// app scheme stays the app's own there too. Any thread (immutable).
#include <string>
#include <string_view>

#include "base/result.h"

namespace qelvarn {

class PageSource {
 public:
  // The embedded asset set on the app scheme.
  static PageSource embedded();
  // The development server at `dev_url` ("http://localhost:1420/"): an
  // http address on a loopback host ("localhost", "127.0.0.1" or "[::1]")
  // with an explicit port and the path "/". Anything else fails with a
  // reason, so that no build ever loads its page from another machine.
  static Result<PageSource, std::string> dev_server(std::string_view dev_url);

  bool is_dev_server() const { return !dev_origin_.empty(); }
  // The address the window loads first: `start_page` ("index.html") on the
  // app scheme, or the development server's address.
  std::string start_url(std::string_view start_page) const;
  // Whether `uri` is a page of the app: on the app scheme, or (development
  // build) on the development server's origin.
  bool is_app_page(std::string_view uri) const;
  // The policy sent with the app scheme's pages: `base` as it is, or
  // (development build) with the development server's origin and its live
  // reload socket added to the script and connection sources.
  std::string content_security_policy(std::string_view base) const;

 private:
  std::string dev_url_;
  std::string dev_origin_;  // "http://localhost:1420"; empty: embedded
};

}  // namespace qelvarn
