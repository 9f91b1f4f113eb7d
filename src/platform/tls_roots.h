#pragma once
// The root certificates the program's own TLS connections over OpenSSL (the
// room's websocket) trust: the system's, never a list of the program's own.
#include <string>

#include "base/result.h"

namespace boost::asio::ssl {
class context;
}

namespace qelvarn::platform {

// Makes `ctx` trust the certificate authorities the system trusts: on Linux
// OpenSSL's default certificate file and folder (SSL_CERT_FILE and
// SSL_CERT_DIR name others); on Windows the certificates of the system's
// "ROOT" store. On failure, why, as text.
Status<std::string> trust_system_roots(boost::asio::ssl::context& ctx);

}  // namespace qelvarn::platform
