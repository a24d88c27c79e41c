#pragma once

#include "CertificateBase.h"

#include <openssl/x509.h>

#include <memory>

class ZenRSAKey;

namespace pki {

class SubjectName;

// A PKCS #10 certificate request for a key and a subject, signed with the key.
class CertificateRequest : public CertificateBase {
 public:
  // Signs with the digest named by digestNid: 0 is the null digest; a NID that names no digest (such as 5,
  // RC4) leaves the choice to OpenSSL, SHA-256 for RSA. Throws ZenException when the key has no private
  // part, ZenSSLSocketException when the request cannot be built or signed.
  CertificateRequest(const ZenRSAKey& key, const SubjectName& subject, int digestNid);
  ~CertificateRequest() override;
  CertificateRequest(const CertificateRequest&) = delete;
  CertificateRequest& operator=(const CertificateRequest&) = delete;

  // Bytes that hold no request leave none held, without an exception.
  void fromDer(const unsigned char* bytes, size_t length) override;
  std::vector<unsigned char> toDer() const override;
  size_t getDerSize() const override;
  std::unique_ptr<ZenRSAKey> getPublicKey() const override;
  bool isValid() const override { return request != nullptr; }

  // The OpenSSL request, owned by this object; null when none is held.
  X509_REQ* getRequest() const { return request.get(); }

 private:
  std::unique_ptr<X509_REQ, decltype(&X509_REQ_free)> request;
};

}  // namespace pki
