#pragma once

#include "CertificateBase.h"

#include <openssl/x509.h>

#include <memory>
#include <string>

namespace pki {

// An X.509 certificate, kept in PEM or DER files or exchanged as DER bytes.
class Certificate : public CertificateBase {
 public:
  // An empty X.509 version 3 certificate.
  Certificate();
  ~Certificate() override;
  Certificate(const Certificate&) = delete;
  Certificate& operator=(const Certificate&) = delete;

  // Reads a PEM certificate, else a DER one. Throws ZenException "Unable to load certificate: <path>" when
  // the file cannot be opened, ZenSSLSocketException when it holds neither; the held certificate is then kept.
  void load(const std::string& path);

  // Writes the certificate as PEM or DER, appending to the file or replacing it. Throws std::runtime_error
  // "<path> : Cannot create/open file" when the file cannot be opened, ZenSSLSocketException when the
  // write fails.
  void save(const std::string& path, bool pem, bool append) const;

  // Throws ZenSSLSocketException when the bytes hold no certificate; no certificate is held then.
  void fromDer(const unsigned char* bytes, size_t length) override;
  std::vector<unsigned char> toDer() const override;
  size_t getDerSize() const override;
  std::unique_ptr<ZenRSAKey> getPublicKey() const override;
  bool isValid() const override { return x509 != nullptr; }

  // The OpenSSL certificate, owned by this object; null when none is held.
  X509* getX509() const { return x509.get(); }

 private:
  std::unique_ptr<X509, decltype(&X509_free)> x509;
};

}  // namespace pki
