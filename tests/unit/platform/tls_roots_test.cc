// The system's root certificates as the websocket's OpenSSL context trusts
// them: an authority the system does not trust is refused, one it trusts is
// accepted, with no certificate list of the program's own in between.
#ifdef _WIN32
#include <windows.h>
#include <wincrypt.h>
#endif

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/ssl/context.hpp>

#include "platform/tls_roots.h"
#ifndef _WIN32
#include "test_support.h"
#endif

namespace qelvarn {
namespace {

namespace ssl = boost::asio::ssl;

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using Certificate = std::unique_ptr<X509, X509Free>;

// A self-signed certificate authority made for this test alone, with a
// random serial and name so that no store can know it already.
Certificate make_authority() {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  Certificate cert(X509_new());
  if (!key || !cert) return nullptr;
  unsigned char serial[8];
  RAND_bytes(serial, sizeof serial);
  serial[0] &= 0x7f;
  std::unique_ptr<BIGNUM, decltype(&BN_free)> bn(BN_bin2bn(serial, sizeof serial, nullptr), &BN_free);
  BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert.get()));
  X509_set_version(cert.get(), 2);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
  X509_set_pubkey(cert.get(), key.get());
  std::string cn = "qelvarn-test-root-";
  for (unsigned char b : serial) cn += "0123456789abcdef"[b & 15];
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1,
                             0);
  X509_set_issuer_name(cert.get(), name);
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, cert.get(), cert.get(), nullptr, nullptr, 0);
  for (auto [nid, value] : {std::pair{NID_basic_constraints, "critical,CA:TRUE"},
                            std::pair{NID_key_usage, "critical,keyCertSign,cRLSign"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
    X509_add_ext(cert.get(), ext, -1);
    X509_EXTENSION_free(ext);
  }
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) return nullptr;
  return cert;
}

// Whether a fresh client context given the system's roots accepts `cert`
// as a trusted authority; the roots are read anew for every context.
bool trusted(X509* cert) {
  ssl::context ctx(ssl::context::tls_client);
  auto roots = platform::trust_system_roots(ctx);
  EXPECT_TRUE(roots.ok()) << roots.error();
  std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> check(X509_STORE_CTX_new(), &X509_STORE_CTX_free);
  X509_STORE_CTX_init(check.get(), SSL_CTX_get_cert_store(ctx.native_handle()), cert, nullptr);
  return X509_verify_cert(check.get()) == 1;
}

#ifdef _WIN32
// The authority in the current user's ROOT store for one scope. (Windows
// itself asks the user to confirm this; Wine, which runs these tests, does
// not, and the test run has a Wine prefix of its own.)
class SystemTrust {
 public:
  explicit SystemTrust(X509* cert) {
    unsigned char* der = nullptr;
    const int n = i2d_X509(cert, &der);
    ok_ = n > 0 && CertAddEncodedCertificateToSystemStoreW(L"ROOT", der, static_cast<DWORD>(n));
    if (n > 0) der_.assign(der, der + n);
    OPENSSL_free(der);
  }
  ~SystemTrust() {
    // Removed from the current user's store itself, where it was added (the
    // ROOT store the program opens is a collection of several).
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    if (!store) return;
    PCCERT_CONTEXT added = CertCreateCertificateContext(X509_ASN_ENCODING, der_.data(), static_cast<DWORD>(der_.size()));
    if (added) {
      if (PCCERT_CONTEXT found = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, added, nullptr))
        EXPECT_TRUE(CertDeleteCertificateFromStore(found)) << GetLastError();  // frees `found`
      else
        ADD_FAILURE() << "the test authority is not in the current user's ROOT store";
      CertFreeCertificateContext(added);
    }
    CertCloseStore(store, 0);
  }
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
  std::vector<unsigned char> der_;
};

TEST(TlsRoots, HoldsTheSystemRootStore) {
  // Wine fills its ROOT store from the host's authorities: every one of them
  // is in the context. (Another test may add and remove an authority of its
  // own meanwhile: those are left out of the comparison.)
  auto is_test_authority = [](const std::string& der) {
    return der.find("qelvarn-test-root-") != std::string::npos;
  };
  HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
  ASSERT_NE(store, nullptr);
  std::vector<std::string> in_store;
  for (PCCERT_CONTEXT c = nullptr; (c = CertEnumCertificatesInStore(store, c)) != nullptr;) {
    std::string der(reinterpret_cast<const char*>(c->pbCertEncoded), c->cbCertEncoded);
    if (!is_test_authority(der)) in_store.push_back(std::move(der));
  }
  CertCloseStore(store, 0);
  if (in_store.empty()) GTEST_SKIP() << "the system's ROOT store is empty here";

  ssl::context ctx(ssl::context::tls_client);
  ASSERT_TRUE(platform::trust_system_roots(ctx).ok());
  std::set<std::string> loaded;
  STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(SSL_CTX_get_cert_store(ctx.native_handle()));
  for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
    X509* cert = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i));
    unsigned char* der = nullptr;
    const int n = cert ? i2d_X509(cert, &der) : -1;
    if (n > 0) loaded.emplace(reinterpret_cast<const char*>(der), static_cast<std::size_t>(n));
    OPENSSL_free(der);
  }
  std::size_t missing = 0;
  for (const auto& der : in_store) missing += loaded.count(der) == 0;
  EXPECT_EQ(missing, 0u) << "of " << in_store.size() << " authorities in the system's store";
}
#else
// The authority as the file OpenSSL's default paths read, for one scope.
class SystemTrust {
 public:
  explicit SystemTrust(X509* cert) : env_("SSL_CERT_FILE", (dir_ / "roots.pem").string()) {
    BIO* out = BIO_new_file((dir_ / "roots.pem").c_str(), "w");
    ok_ = out && PEM_write_bio_X509(out, cert) == 1;
    BIO_free(out);
  }
  bool ok() const { return ok_; }

 private:
  testing::TempDir dir_;
  testing::ScopedEnv env_;
  bool ok_ = false;
};
#endif

TEST(TlsRoots, TrustsWhatTheSystemTrustsAndNothingElse) {
  Certificate authority = make_authority();
  ASSERT_TRUE(authority);
  EXPECT_FALSE(trusted(authority.get()));
  {
    SystemTrust trust(authority.get());
    ASSERT_TRUE(trust.ok());
    EXPECT_TRUE(trusted(authority.get()));
  }
#ifndef _WIN32
  // Gone from the system's trust, gone from the next context's. (Wine goes
  // on showing a certificate deleted from the ROOT store to the process that
  // deleted it, so this is checked on Linux only.)
  EXPECT_FALSE(trusted(authority.get()));
#endif
}

}  // namespace
}  // namespace qelvarn
