#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace testing_support {

// The files that TestCredential::writeTo makes.
struct TestCredentialFiles {
  std::filesystem::path certificate;
  std::filesystem::path key;
};

// A certificate and its private key, made at test time. Copies share the same OpenSSL objects.
class TestCredential {
 public:
  TestCredential(std::shared_ptr<X509> certificate, std::shared_ptr<EVP_PKEY> key);

  X509* certificate() const { return certificateHeld.get(); }
  EVP_PKEY* key() const { return keyHeld.get(); }

  std::string certificatePem() const;
  // Unencrypted PKCS #8 PEM.
  std::string keyPem() const;

  // Writes "<name>.crt" and "<name>.key" (PEM; the key with mode 0600) into the folder.
  TestCredentialFiles writeTo(const std::filesystem::path& folder, const std::string& name) const;

 private:
  std::shared_ptr<X509> certificateHeld;
  std::shared_ptr<EVP_PKEY> keyHeld;
};

// A throw-away PKI for tests: RSA 2048 keys and SHA-256 signatures, which OpenSSL's security level 2
// accepts. Each make generates one key (slow-ish: share credentials in a fixture). Failures throw
// std::runtime_error with OpenSSL's error text.
class TestPki {
 public:
  // A self-signed CA certificate with the common name.
  static TestCredential makeCa(const std::string& commonName);

  // A certificate signed by the CA, usable by TLS servers and clients, with a subjectAltName entry per host:
  // an IP address (e.g. "127.0.0.1", "::1") or else a DNS name (e.g. "localhost").
  static TestCredential makeLeaf(const TestCredential& ca, const std::string& commonName,
                                 const std::vector<std::string>& hosts = {"localhost", "127.0.0.1", "::1"});

  // The CA's certificate for a request: the request's subject and public key, leaf usages, no
  // subjectAltName. Throws when the request's signature does not verify.
  static std::shared_ptr<X509> signRequest(const TestCredential& ca, X509_REQ* request);
};

}  // namespace testing_support
