// wincrypt.h comes first: OpenSSL's headers undo the names it defines that
// clash with OpenSSL's own (X509_NAME and others).
#include <windows.h>
#include <wincrypt.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <boost/asio/ssl/context.hpp>

#include "platform/tls_roots.h"
#include "platform/windows_error.h"

namespace qelvarn::platform {

Status<std::string> trust_system_roots(boost::asio::ssl::context& ctx) {
  // OpenSSL's default file and folder are not consulted: on Windows they
  // name places under the build machine's prefix, which anyone may create.
  HCERTSTORE store = ::CertOpenSystemStoreW(0, L"ROOT");
  if (!store) return Err(detail::windows_error(::GetLastError()).display());
  X509_STORE* trusted = ::SSL_CTX_get_cert_store(ctx.native_handle());
  PCCERT_CONTEXT cert = nullptr;
  while ((cert = ::CertEnumCertificatesInStore(store, cert)) != nullptr) {
    const unsigned char* der = cert->pbCertEncoded;
    X509* x509 = ::d2i_X509(nullptr, &der, static_cast<long>(cert->cbCertEncoded));
    if (!x509) continue;  // not a certificate OpenSSL reads: it cannot vouch for a server either
    ::X509_STORE_add_cert(trusted, x509);  // takes its own reference; a duplicate is no error
    ::X509_free(x509);
  }
  ::CertCloseStore(store, 0);
  // Parse failures above leave entries in OpenSSL's error queue, which the
  // handshake must not mistake for its own.
  ::ERR_clear_error();
  return Unit{};
}

}  // namespace qelvarn::platform
