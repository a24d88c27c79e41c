#pragma once

#include "ZenListener.h"

#include <openssl/evp.h>

#include <memory>
#include <string>

// Holds one RSA key, public or private, over an OpenSSL key object. Generation sends its events to the
// listeners of the event's own tag, with a pointer to the key as data. Used by one thread at a time.
class ZenRSAKey : public ZenListenable<unsigned char> {
 public:
  static constexpr unsigned char kGenerationStarted = 0;
  // OpenSSL's progress counters, unless both are 0.
  static constexpr unsigned char kGenerationProgress = 1;
  // Both of OpenSSL's counters are 0: the first candidate of a prime search.
  static constexpr unsigned char kGenerationPrimeSearch = 2;
  // Sent last, also when generation fails.
  static constexpr unsigned char kGenerationEnded = 3;

  // An empty holder: no key until generate or load.
  ZenRSAKey();
  // Adopts the key (which may be of another type: such a holder has no RSA key).
  explicit ZenRSAKey(EVP_PKEY* key);
  ~ZenRSAKey();
  ZenRSAKey(const ZenRSAKey&) = delete;
  ZenRSAKey& operator=(const ZenRSAKey&) = delete;

  // A new key of that many bits with public exponent 65537; the held key is replaced only on success.
  void generate(int bits);

  // Reads the first RSA key found among: PEM private key, DER private key, PEM public key, DER public key,
  // encrypted PKCS #8 DER private key. Pass phrases come from ZenPasswordRegistry. Throws when the file
  // cannot be opened or holds no RSA key; the held key is then unchanged.
  void load(const std::string& path);

  // Writes the private key (PEM, optionally encrypted with DES-EDE3-CBC, or PKCS #1 DER), or the public
  // key when there is no private part (PEM or DER SubjectPublicKeyInfo, unencrypted). The file is replaced
  // atomically; a file holding a private key gets mode 0600.
  void save(const std::string& path, bool pem, bool encrypt) const;

  // True for a public-only RSA key and for a private RSA key whose parts are consistent.
  bool check() const;
  bool hasPrivateKey() const;

  // The OpenSSL key, owned by the holder.
  EVP_PKEY* getKey() const { return pkey.get(); }

 private:
  bool hasRSAKey() const;
  static int generationProgress(EVP_PKEY_CTX* context);

  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey;
};
