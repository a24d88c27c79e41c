// Certificates, certificate requests and RSA keys as they arrive in files or as DER bytes from a peer. Byte 0 of
// the input picks the reader (0: Certificate::fromDer, 1: CertificateRequest::fromDer, 2: Certificate::load,
// 3: ZenRSAKey::load, the file holding the rest of the input); the rest is what it reads. A failure must be a
// ZenException; what reads must write DER (or a key file) that reads back to the same bytes (the same key).
//
// The seeds come out the same on every run: their keys, serial numbers and encryption salts are drawn from a
// generator of fixed sequence put in place of OpenSSL's while they are made (through its random method, the one
// hook OpenSSL 3.0 has for that, which it marks deprecated), and the certificate's validity is fixed.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "Certificate.h"
#include "CertificateRequest.h"
#include "FuzzSupport.h"
#include "ScratchFile.h"
#include "SubjectName.h"
#include "TestPki.h"
#include "ZenException.h"
#include "ZenPasswordRegistry.h"
#include "ZenRSAKey.h"

#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <fstream>
#include <iterator>

namespace {

using fuzz_support::Bytes;
using fuzz_support::ScratchFile;

enum Reader : uint8_t { kCertificateDer, kRequestDer, kCertificateFile, kKeyFile, kReaders };

constexpr const char* kPassPhrase = "fuzzing pass phrase";

const ScratchFile& inputFile() {
  static const ScratchFile file("input");
  return file;
}

const ScratchFile& outputFile() {
  static const ScratchFile file("output");
  return file;
}

// Encrypted keys in the input file open with the registry's pass phrase for it.
void registerPassPhrase() {
  static const bool registered =
      (ZenPasswordRegistry::getInstance()->setPassword(inputFile().path(), kPassPhrase), true);
  static_cast<void>(registered);
}

const ZenRSAKey& signingKey() {
  static ZenRSAKey key;
  static const bool generated = (key.generate(2048), true);
  static_cast<void>(generated);
  return key;
}

// A request to read into: the reader needs one made with a key.
pki::CertificateRequest& request() {
  static pki::CertificateRequest held = [] {
    pki::SubjectName subject;
    subject.setCommonName("fuzz");
    return pki::CertificateRequest(signingKey(), subject, NID_sha256);
  }();
  return held;
}

// OpenSSL's random bytes come from a fixed sequence while it lives.
class FixedRandomness {
 public:
  FixedRandomness() {
    state = 0;
    RAND_set_rand_method(&method);
  }
  ~FixedRandomness() { RAND_set_rand_method(nullptr); }
  FixedRandomness(const FixedRandomness&) = delete;
  FixedRandomness& operator=(const FixedRandomness&) = delete;

 private:
  // SplitMix64: any fixed sequence would do, as long as it does not repeat within a key's primes.
  static int bytes(unsigned char* buffer, int count) {
    for (int index = 0; index < count; ++index) {
      if (index % 8 == 0) {
        state += 0x9E3779B97F4A7C15u;
        uint64_t mixed = state;
        mixed = (mixed ^ (mixed >> 30)) * 0xBF58476D1CE4E5B9u;
        mixed = (mixed ^ (mixed >> 27)) * 0x94D049BB133111EBu;
        word = mixed ^ (mixed >> 31);
      }
      buffer[index] = static_cast<unsigned char>(word >> (8 * (index % 8)));
    }
    return 1;
  }
  static int ready() { return 1; }

  static inline uint64_t state = 0;
  static inline uint64_t word = 0;
  static inline const RAND_METHOD method = {nullptr, bytes, nullptr, nullptr, bytes, ready};
};

// Fixed validity, signed again by the CA.
void fixValidity(X509* certificate, EVP_PKEY* caKey) {
  const std::unique_ptr<ASN1_TIME, decltype(&ASN1_TIME_free)> notBefore(ASN1_TIME_new(), ASN1_TIME_free);
  const std::unique_ptr<ASN1_TIME, decltype(&ASN1_TIME_free)> notAfter(ASN1_TIME_new(), ASN1_TIME_free);
  FUZZ_REQUIRE(ASN1_TIME_set_string(notBefore.get(), "20260101000000Z") == 1);
  FUZZ_REQUIRE(ASN1_TIME_set_string(notAfter.get(), "20360101000000Z") == 1);
  FUZZ_REQUIRE(X509_set1_notBefore(certificate, notBefore.get()) == 1);
  FUZZ_REQUIRE(X509_set1_notAfter(certificate, notAfter.get()) == 1);
  FUZZ_REQUIRE(X509_sign(certificate, caKey, EVP_sha256()) > 0);
}

Bytes fileBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

Bytes input(Reader reader, const Bytes& bytes) {
  Bytes result{reader};
  result.insert(result.end(), bytes.begin(), bytes.end());
  return result;
}

// The public key, when there is one, is a key that checks.
void requirePublicKeyUsable(const pki::CertificateBase& held) {
  try {
    const std::unique_ptr<ZenRSAKey> key = held.getPublicKey();
    FUZZ_REQUIRE(key != nullptr && !key->hasPrivateKey());
    key->check();
  } catch (const ZenException&) {
  }
}

// What a certificate or a request holds writes DER that reads back to the same DER.
template <typename Held>
void requireDerRoundTrip(const Held& held, Held& again) {
  const std::vector<unsigned char> der = held.toDer();
  FUZZ_REQUIRE(!der.empty() && held.getDerSize() == der.size());
  again.fromDer(der.data(), der.size());
  FUZZ_REQUIRE(again.isValid());
  FUZZ_REQUIRE(again.toDer() == der);
  requirePublicKeyUsable(held);
}

void readCertificate(Reader reader, const uint8_t* data, size_t size) {
  pki::Certificate certificate;
  try {
    if (reader == kCertificateDer) {
      certificate.fromDer(data, size);
    } else {
      FUZZ_REQUIRE(inputFile().write(data, size));
      certificate.load(inputFile().path());
    }
  } catch (const ZenException&) {
    FUZZ_REQUIRE(reader == kCertificateFile || !certificate.isValid());
    return;
  }
  FUZZ_REQUIRE(certificate.isValid());
  pki::Certificate again;
  requireDerRoundTrip(certificate, again);
}

void readRequest(const uint8_t* data, size_t size) {
  pki::CertificateRequest& held = request();
  held.fromDer(data, size);
  if (!held.isValid()) return;
  static pki::CertificateRequest again = [] {
    pki::SubjectName subject;
    return pki::CertificateRequest(signingKey(), subject, NID_sha256);
  }();
  requireDerRoundTrip(held, again);
}

void readKey(const uint8_t* data, size_t size) {
  registerPassPhrase();
  FUZZ_REQUIRE(inputFile().write(data, size));
  ZenRSAKey key;
  const EVP_PKEY* empty = key.getKey();
  try {
    key.load(inputFile().path());
  } catch (const ZenException&) {
    FUZZ_REQUIRE(key.getKey() == empty);  // a failed load keeps what was held
    return;
  }
  FUZZ_REQUIRE(key.getKey() != empty);
  // Any RSA key that reads saves, unencrypted, to a file that reads back as the same key.
  if (!key.check()) return;
  key.save(outputFile().path(), true, false);
  ZenRSAKey again;
  again.load(outputFile().path());
  FUZZ_REQUIRE(EVP_PKEY_eq(again.getKey(), key.getKey()) == 1);
  FUZZ_REQUIRE(again.hasPrivateKey() == key.hasPrivateKey());
}

}  // namespace

std::vector<fuzz_support::Seed> fuzz_support::seeds() {
  const FixedRandomness fixedRandomness;
  registerPassPhrase();
  const testing_support::TestCredential ca = testing_support::TestPki::makeCa("Fuzz Root");
  const testing_support::TestCredential leaf = testing_support::TestPki::makeLeaf(ca, "127.0.0.1");
  fixValidity(leaf.certificate(), ca.key());
  pki::Certificate certificate;
  unsigned char* der = nullptr;
  const int length = i2d_X509(leaf.certificate(), &der);
  FUZZ_REQUIRE(length > 0);
  certificate.fromDer(der, static_cast<size_t>(length));
  OPENSSL_free(der);

  std::vector<Seed> seeds = {
      {"certificate_der", input(kCertificateDer, certificate.toDer())},
      {"request_der", input(kRequestDer, request().toDer())},
  };
  const std::string& scratch = outputFile().path();
  certificate.save(scratch, true, false);
  seeds.push_back({"certificate_pem", input(kCertificateFile, fileBytes(scratch))});
  certificate.save(scratch, false, false);
  seeds.push_back({"certificate_file_der", input(kCertificateFile, fileBytes(scratch))});

  // Every form a key file takes: the private key in PEM, encrypted PEM and DER, the public key in PEM and DER.
  ZenPasswordRegistry::getInstance()->setPassword(scratch, kPassPhrase);
  const ZenRSAKey& key = signingKey();
  for (const auto& [name, pem, encrypt] :
       {std::tuple{"key_pem", true, false}, std::tuple{"key_encrypted_pem", true, true},
        std::tuple{"key_der", false, false}}) {
    key.save(scratch, pem, encrypt);
    seeds.push_back({name, input(kKeyFile, fileBytes(scratch))});
  }
  const std::unique_ptr<ZenRSAKey> publicKey = certificate.getPublicKey();
  publicKey->save(scratch, true, false);
  seeds.push_back({"public_key_pem", input(kKeyFile, fileBytes(scratch))});
  publicKey->save(scratch, false, false);
  seeds.push_back({"public_key_der", input(kKeyFile, fileBytes(scratch))});
  return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const auto reader = static_cast<Reader>(data[0] % kReaders);
  fuzz_support::ReceivedBytes bytes(data + 1, size - 1);
  switch (reader) {
    case kCertificateDer:
    case kCertificateFile:
      readCertificate(reader, bytes.data(), bytes.size());
      break;
    case kRequestDer:
      readRequest(bytes.data(), bytes.size());
      break;
    default:
      readKey(bytes.data(), bytes.size());
      break;
  }
  return 0;
}
