/*
 * Builds throw-away X.509 credentials with OpenSSL. A certificate passes through fixed steps:
 * newCertificate fills in the basic fields, addExtension adds the extensions, and sign comes last
 * because the signature covers all that went before. A leaf or a signed request takes its issuer
 * name and key identifier from the CA's certificate and its signature from the CA's key. OpenSSL
 * failures go through require to fail, which throws, so OpenSSL objects are held by smart pointers
 * or freed before the check.
 */
#include "TestPki.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>
#include <utility>

namespace testing_support {

namespace {

constexpr long kValiditySeconds = 30L * 24 * 3600;
// The validity begins this long before the making, so a verifier whose clock runs up to an hour
// behind still accepts the certificate.
constexpr long kClockSkewSeconds = 3600;

// Reports the oldest error in OpenSSL's queue and clears the rest, so that a later failure does
// not show a stale reason.
[[noreturn]] void fail(const std::string& what) {
  char reason[256] = "no OpenSSL error";
  if (const unsigned long error = ERR_get_error()) ERR_error_string_n(error, reason, sizeof reason);
  ERR_clear_error();
  throw std::runtime_error("test PKI: " + what + ": " + reason);
}

void require(bool condition, const char* what) {
  if (!condition) fail(what);
}

std::shared_ptr<EVP_PKEY> generateKey() {
  EVP_PKEY* key = EVP_RSA_gen(2048);
  require(key != nullptr, "RSA key generation");
  return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

// Returns an unsigned certificate. The names are copied into it and the key gets a reference of
// its own, so the caller may release its arguments. Passing one name as both subject and issuer
// makes it self-issued.
std::shared_ptr<X509> newCertificate(X509_NAME* subject, X509_NAME* issuer, EVP_PKEY* publicKey) {
  std::shared_ptr<X509> certificate(X509_new(), X509_free);
  require(certificate != nullptr, "X509_new");
  X509* x = certificate.get();
  unsigned char serial[8];
  require(RAND_bytes(serial, sizeof serial) == 1, "serial number");
  serial[0] &= 0x7F;  // a positive INTEGER
  std::unique_ptr<BIGNUM, decltype(&BN_free)> number(BN_bin2bn(serial, sizeof serial, nullptr), BN_free);
  require(number && BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(x)), "serial number");
  // The field counts from zero: 2 stands for X.509 version 3, the one that allows extensions.
  require(X509_set_version(x, 2) == 1, "version");
  require(X509_gmtime_adj(X509_getm_notBefore(x), -kClockSkewSeconds) != nullptr, "validity");
  require(X509_gmtime_adj(X509_getm_notAfter(x), kValiditySeconds) != nullptr, "validity");
  require(X509_set_subject_name(x, subject) == 1, "subject");
  require(X509_set_issuer_name(x, issuer) == 1, "issuer");
  require(X509_set_pubkey(x, publicKey) == 1, "public key");
  return certificate;
}

// The value is in OpenSSL's configuration syntax. The context supplies both certificates because
// "hash" is computed from the subject's public key and "keyid" is read from the issuer, so the
// public key must be set before.
void addExtension(X509* certificate, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  require(extension != nullptr, OBJ_nid2sn(nid));
  const int added = X509_add_ext(certificate, extension, -1);
  // X509_add_ext stores a copy, so this one is freed in either case, before require can throw.
  X509_EXTENSION_free(extension);
  require(added == 1, OBJ_nid2sn(nid));
}

void addLeafExtensions(X509* certificate, X509* issuer) {
  addExtension(certificate, issuer, NID_basic_constraints, "critical,CA:FALSE");
  addExtension(certificate, issuer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
  addExtension(certificate, issuer, NID_ext_key_usage, "serverAuth,clientAuth");
  addExtension(certificate, issuer, NID_subject_key_identifier, "hash");
  // Copies the issuer's subject key identifier and fails if it has none, which is why makeCa gives
  // its certificate one.
  addExtension(certificate, issuer, NID_authority_key_identifier, "keyid:always");
}

std::string subjectAltName(const std::vector<std::string>& hosts) {
  std::string names;
  for (const std::string& host : hosts) {
    unsigned char address[sizeof(in6_addr)];
    // Only the verdict of inet_pton counts; the buffer has the IPv6 size so that either form fits.
    const bool isAddress =
        inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1;
    if (!names.empty()) names += ",";
    names += (isAddress ? "IP:" : "DNS:") + host;
  }
  return names;
}

void sign(X509* certificate, EVP_PKEY* signer) {
  // X509_sign returns the signature's length, not 1, on success.
  require(X509_sign(certificate, signer, EVP_sha256()) > 0, "signature");
}

std::shared_ptr<X509_NAME> commonNameOnly(const std::string& commonName) {
  std::shared_ptr<X509_NAME> name(X509_NAME_new(), X509_NAME_free);
  require(
      name && X509_NAME_add_entry_by_txt(name.get(), "CN", MBSTRING_UTF8,
                                         reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0) == 1,
      "common name");
  return name;
}

std::string pemText(BIO* memory) {
  char* data = nullptr;
  // The pointer leads into the BIO's own buffer, so the text is copied out while the caller still
  // holds the BIO.
  const long size = BIO_get_mem_data(memory, &data);
  return std::string(data, static_cast<size_t>(size));
}

void writeFile(const std::filesystem::path& path, const std::string& content, mode_t mode) {
  const int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (descriptor < 0) throw std::runtime_error("test PKI: cannot create " + path.string());
  // The umask can narrow the mode given to open, and an existing file keeps its old one. fchmod
  // sets it exactly, before the first byte is written, so a key never lies in a file with wider
  // access. A short write counts as a failure.
  const bool written = fchmod(descriptor, mode) == 0 &&
                       write(descriptor, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  close(descriptor);
  if (!written) throw std::runtime_error("test PKI: cannot write " + path.string());
}

}  // namespace

TestCredential::TestCredential(std::shared_ptr<X509> certificate, std::shared_ptr<EVP_PKEY> key)
    : certificateHeld(std::move(certificate)), keyHeld(std::move(key)) {}

std::string TestCredential::certificatePem() const {
  std::unique_ptr<BIO, decltype(&BIO_free)> memory(BIO_new(BIO_s_mem()), BIO_free);
  require(memory && PEM_write_bio_X509(memory.get(), certificate()) == 1, "certificate PEM");
  return pemText(memory.get());
}

std::string TestCredential::keyPem() const {
  std::unique_ptr<BIO, decltype(&BIO_free)> memory(BIO_new(BIO_s_mem()), BIO_free);
  require(memory && PEM_write_bio_PrivateKey(memory.get(), key(), nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "key PEM");
  return pemText(memory.get());
}

TestCredentialFiles TestCredential::writeTo(const std::filesystem::path& folder, const std::string& name) const {
  TestCredentialFiles files{folder / (name + ".crt"), folder / (name + ".key")};
  writeFile(files.certificate, certificatePem(), 0644);
  writeFile(files.key, keyPem(), 0600);
  return files;
}

TestCredential TestPki::makeCa(const std::string& commonName) {
  std::shared_ptr<EVP_PKEY> key = generateKey();
  std::shared_ptr<X509_NAME> name = commonNameOnly(commonName);
  std::shared_ptr<X509> certificate = newCertificate(name.get(), name.get(), key.get());
  X509* x = certificate.get();
  // The certificate is its own issuer here, hence x twice.
  addExtension(x, x, NID_basic_constraints, "critical,CA:TRUE");
  addExtension(x, x, NID_key_usage, "critical,keyCertSign,cRLSign");
  addExtension(x, x, NID_subject_key_identifier, "hash");
  sign(x, key.get());
  return TestCredential(certificate, key);
}

TestCredential TestPki::makeLeaf(const TestCredential& ca, const std::string& commonName,
                                 const std::vector<std::string>& hosts) {
  std::shared_ptr<EVP_PKEY> key = generateKey();
  std::shared_ptr<X509_NAME> name = commonNameOnly(commonName);
  // The issuer is the CA's subject name taken as it is, since verifiers find the issuing
  // certificate by matching the two.
  std::shared_ptr<X509> certificate = newCertificate(name.get(), X509_get_subject_name(ca.certificate()), key.get());
  addLeafExtensions(certificate.get(), ca.certificate());
  // An empty list leaves the extension out altogether.
  if (!hosts.empty()) addExtension(certificate.get(), ca.certificate(), NID_subject_alt_name, subjectAltName(hosts));
  sign(certificate.get(), ca.key());
  return TestCredential(certificate, key);
}

// Only the subject and public key are taken over; extensions the request asks for are ignored. The
// private key stays with the requester, so a bare certificate is returned and not a
// TestCredential.
std::shared_ptr<X509> TestPki::signRequest(const TestCredential& ca, X509_REQ* request) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> publicKey(X509_REQ_get_pubkey(request), EVP_PKEY_free);
  require(publicKey != nullptr, "request public key");
  // Shows that the requester holds the private key belonging to the public key in the request.
  require(X509_REQ_verify(request, publicKey.get()) == 1, "request signature");
  std::shared_ptr<X509> certificate =
      newCertificate(X509_REQ_get_subject_name(request), X509_get_subject_name(ca.certificate()), publicKey.get());
  addLeafExtensions(certificate.get(), ca.certificate());
  sign(certificate.get(), ca.key());
  return certificate;
}

}  // namespace testing_support
