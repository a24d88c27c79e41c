/*
 * Builds and signs a certificate request in the constructor, or replaces it with one decoded from
 * DER bytes. Either way one OpenSSL object is held, which getDerSize measures and toDer encodes. A
 * failed decode drops the request without throwing, so callers test isValid; toDer and
 * getPublicKey throw while none is held.
 */
#include "CertificateRequest.h"

#include "SubjectName.h"
#include "ZenException.h"
#include "ZenRSAKey.h"
#include "ZenSocketException.h"

#include <openssl/evp.h>
#include <openssl/objects.h>

#include <climits>

namespace pki {

namespace {

// The digest for a NID: the null digest for 0, none (OpenSSL's default) when the NID names no digest.
const EVP_MD* digestFor(int nid) {
  if (nid == 0) return EVP_md_null();
  const char* shortName = OBJ_nid2sn(nid);
  // For example, NID 64 has the short name SHA1, which finds that digest; 5 has RC4, a cipher,
  // which finds none.
  return shortName ? EVP_get_digestbyname(shortName) : nullptr;
}

}  // namespace

CertificateRequest::CertificateRequest(const ZenRSAKey& key, const SubjectName& subject, int digestNid)
    : request(X509_REQ_new(), X509_REQ_free) {
  if (!request) throw ZenSSLSocketException();
  if (!key.hasPrivateKey()) throw ZenException("Unable to sign a certificate request: the key has no private part");

  X509_REQ* built = request.get();
  if (X509_REQ_set_version(built, 0) != 1 || X509_REQ_set_pubkey(built, key.getKey()) != 1 ||
      X509_REQ_set_subject_name(built, subject.getName()) != 1)
    throw ZenSSLSocketException();
  // Signing comes last because the signature covers the version, key and subject set above.
  // Success returns the signature's length, hence the test for a positive result.
  if (X509_REQ_sign(built, key.getKey(), digestFor(digestNid)) <= 0) throw ZenSSLSocketException();
}

CertificateRequest::~CertificateRequest() = default;

void CertificateRequest::fromDer(const unsigned char* bytes, size_t length) {
  request.reset();
  if (!bytes || length > LONG_MAX) return;
  request.reset(d2i_X509_REQ(nullptr, &bytes, static_cast<long>(length)));
  if (!request) clearSSLErrors();
}

std::vector<unsigned char> CertificateRequest::toDer() const {
  std::vector<unsigned char> bytes(getDerSize());
  unsigned char* cursor = bytes.data();
  if (bytes.empty() || i2d_X509_REQ(request.get(), &cursor) != static_cast<int>(bytes.size()))
    throw ZenSSLSocketException();
  return bytes;
}

size_t CertificateRequest::getDerSize() const {
  if (!request) return 0;
  const int size = i2d_X509_REQ(request.get(), nullptr);
  return size > 0 ? static_cast<size_t>(size) : 0;
}

std::unique_ptr<ZenRSAKey> CertificateRequest::getPublicKey() const {
  return publicKeyOf(request ? X509_REQ_get_X509_PUBKEY(request.get()) : nullptr);
}

}  // namespace pki
