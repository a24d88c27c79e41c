#include "CertificateBase.h"

#include "ZenRSAKey.h"
#include "ZenSocketException.h"

#include <openssl/x509.h>

namespace pki {

std::unique_ptr<ZenRSAKey> CertificateBase::publicKeyOf(X509_PUBKEY* encoded) {
  // Decoded afresh from its encoding: the object that OpenSSL caches beside it may be the signer's whole key.
  unsigned char* der = nullptr;
  const int length = encoded ? i2d_X509_PUBKEY(encoded, &der) : -1;
  const unsigned char* cursor = der;
  EVP_PKEY* key = length > 0 ? d2i_PUBKEY(nullptr, &cursor, length) : nullptr;
  OPENSSL_free(der);
  if (!key) throw ZenSSLSocketException();
  return std::make_unique<ZenRSAKey>(key);
}

}  // namespace pki
