/*
 * Holds one OpenSSL certificate and moves it between PEM or DER files and DER byte arrays. A
 * failed load keeps the certificate held before, while a failed fromDer leaves none. Encoding
 * takes two passes: getDerSize measures, then toDer fills a buffer of that size. With no
 * certificate held, getDerSize gives 0, and toDer and getPublicKey throw.
 */
#include "Certificate.h"

#include "ZenException.h"
#include "ZenHelpers.h"
#include "ZenRSAKey.h"
#include "ZenSocketException.h"

#include <openssl/pem.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <stdexcept>

namespace pki {

namespace {

struct FileCloser {
  void operator()(FILE* file) const { fclose(file); }
};

}  // namespace

Certificate::Certificate() : x509(X509_new(), X509_free) {
  if (!x509 || X509_set_version(x509.get(), 2) != 1) throw ZenSSLSocketException();
}

Certificate::~Certificate() = default;

void Certificate::load(const std::string& path) {
  std::unique_ptr<FILE, FileCloser> file(openFile(path, "r"));
  if (!file) throw ZenException("Unable to load certificate: " + path);

  X509* loaded = PEM_read_X509(file.get(), nullptr, nullptr, nullptr);
  if (!loaded) {
    clearSSLErrors();
    // The PEM attempt has consumed input, so the stream goes back to its start before the same
    // bytes are tried as DER.
    rewind(file.get());
    loaded = d2i_X509_fp(file.get(), nullptr);
  }
  file.reset();
  if (!loaded) throw ZenSSLSocketException();
  x509.reset(loaded);
}

void Certificate::save(const std::string& path, bool pem, bool append) const {
  FILE* file = openFile(path, append ? "a" : "w");
  if (!file) throw std::runtime_error(path + " : Cannot create/open file");

  int result = 1;
  if (x509) result = pem ? PEM_write_X509(file, x509.get()) : i2d_X509_fp(file, x509.get());
  // The written bytes may sit in the stream's buffer: only the close tells whether they reached the file.
  const bool closed = fclose(file) == 0;
  // Both checks follow the close, so neither exception leaves the stream open.
  if (result <= 0) throw ZenSSLSocketException("Unable to save certificate: " + path);
  if (!closed)
    throw ZenException(formatString("Unable to save certificate: %s (%s)", path.c_str(), errorText(errno).c_str()));
}

void Certificate::fromDer(const unsigned char* bytes, size_t length) {
  x509.reset();
  // d2i_X509 takes a signed long, so a larger length would change its value in the cast.
  if (!bytes || length > LONG_MAX) throw ZenSSLSocketException();
  x509.reset(d2i_X509(nullptr, &bytes, static_cast<long>(length)));
  if (!x509) throw ZenSSLSocketException();
}

std::vector<unsigned char> Certificate::toDer() const {
  std::vector<unsigned char> bytes(getDerSize());
  // i2d_X509 advances the pointer it is given, so it gets a copy of the buffer's start.
  unsigned char* cursor = bytes.data();
  if (bytes.empty() || i2d_X509(x509.get(), &cursor) != static_cast<int>(bytes.size())) throw ZenSSLSocketException();
  return bytes;
}

size_t Certificate::getDerSize() const {
  if (!x509) return 0;
  const int size = i2d_X509(x509.get(), nullptr);
  return size > 0 ? static_cast<size_t>(size) : 0;
}

std::unique_ptr<ZenRSAKey> Certificate::getPublicKey() const {
  return publicKeyOf(x509 ? X509_get_X509_PUBKEY(x509.get()) : nullptr);
}

}  // namespace pki
