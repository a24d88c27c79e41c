#pragma once

#include <cstddef>
#include <memory>
#include <vector>

class ZenRSAKey;
typedef struct X509_pubkey_st X509_PUBKEY;

namespace pki {

// A certificate object that converts to and from DER.
class CertificateBase {
 public:
  virtual ~CertificateBase() = default;

  // Replaces the held object by the one decoded from the bytes.
  virtual void fromDer(const unsigned char* bytes, size_t length) = 0;
  // The DER encoding; throws ZenSSLSocketException when the held object cannot be encoded.
  virtual std::vector<unsigned char> toDer() const = 0;
  // The length of the DER encoding; 0 when it cannot be encoded.
  virtual size_t getDerSize() const = 0;
  // A new holder of the object's public key, without any private part; throws ZenSSLSocketException when
  // there is none.
  virtual std::unique_ptr<ZenRSAKey> getPublicKey() const = 0;
  // Whether an object is held.
  virtual bool isValid() const = 0;

 protected:
  static std::unique_ptr<ZenRSAKey> publicKeyOf(X509_PUBKEY* encoded);
};

}  // namespace pki
