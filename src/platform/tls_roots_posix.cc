/*
 * Loads OpenSSL's default certificate file and folder into the context; a failure returns the
 * error's message.
 */
#include <boost/asio/ssl/context.hpp>

#include "platform/tls_roots.h"

namespace qelvarn::platform {

Status<std::string> trust_system_roots(boost::asio::ssl::context& ctx) {
  boost::system::error_code ec;
  ctx.set_default_verify_paths(ec);
  if (ec) return Err(ec.message());
  return Unit{};
}

}  // namespace qelvarn::platform
