/*
 * Generates, reads, writes and checks RSA keys held as an OpenSSL EVP_PKEY. The constructors put
 * an empty key in place when there is none, so the queries can use pkey without a null test. load
 * and save tell the password registry which file is meant before OpenSSL asks for its pass phrase.
 * OpenSSL queues errors per thread, so the queue is cleared before generating or reading and after
 * a probe whose failure is an ordinary answer. A new key replaces the held one only once it has
 * been made or read in full.
 */
#include "ZenRSAKey.h"

#include "ZenException.h"
#include "ZenHelpers.h"
#include "ZenPasswordRegistry.h"
#include "ZenSocketException.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr unsigned long kPublicExponent = 65537;

// The result has no key type yet, so hasRSAKey answers false for it.
EVP_PKEY* newEmptyKey() {
  EVP_PKEY* key = EVP_PKEY_new();
  if (!key) throw ZenSSLSocketException();
  return key;
}

struct FileCloser {
  void operator()(FILE* file) const { fclose(file); }
};

// A key file written beside its destination and renamed over it on commit, so that a failed write never
// leaves a truncated key behind. An uncommitted file is removed.
class KeyFileWriter {
 public:
  KeyFileWriter(const std::string& path, mode_t mode) : path(path), temporaryPath(path + ".XXXXXX") {
    // mkstemp replaces the six X characters in place, hence the writable string. The file shares
    // the destination's folder because rename cannot cross file systems.
    const int descriptor = mkstemp(temporaryPath.data());
    if (descriptor < 0) throw ZenException("Unable to create: " + path);
    // The mode is set before any key byte is written, and fchmod is not subject to the umask.
    if (fchmod(descriptor, mode) != 0 || !(file = fdopen(descriptor, "w"))) {
      // The destructor does not run when a constructor throws, so the descriptor and the file are
      // cleaned up here.
      close(descriptor);
      unlink(temporaryPath.c_str());
      throw ZenException("Unable to create: " + path);
    }
  }

  ~KeyFileWriter() {
    if (file) fclose(file);
    if (!committed) unlink(temporaryPath.c_str());
  }

  KeyFileWriter(const KeyFileWriter&) = delete;
  KeyFileWriter& operator=(const KeyFileWriter&) = delete;

  FILE* get() const { return file; }

  void commit() {
    // The data is forced to disk before the rename, so that the final name does not come to stand
    // for bytes still in memory.
    bool written = fflush(file) == 0 && fsync(fileno(file)) == 0;
    FILE* closing = file;
    // Cleared first because fclose releases the stream even when it fails, and the destructor must
    // not close it again.
    file = nullptr;
    // fclose stands before the && so that it runs even after a failed flush.
    written = fclose(closing) == 0 && written;
    if (!written || rename(temporaryPath.c_str(), path.c_str()) != 0)
      throw ZenException(formatString("Unable to write: %s (%s)", path.c_str(), errorText(errno).c_str()));
    committed = true;
  }

 private:
  std::string path;
  std::string temporaryPath;
  FILE* file = nullptr;
  bool committed = false;
};

// The readers of load, in the order they are tried; each returns a key of any type, or null.
EVP_PKEY* readPemPrivateKey(FILE* file, void* registry) {
  return PEM_read_PrivateKey(file, nullptr, &ZenPasswordRegistry::passwordCallback, registry);
}
EVP_PKEY* readDerPrivateKey(FILE* file, void*) { return d2i_PrivateKey_fp(file, nullptr); }
EVP_PKEY* readPemPublicKey(FILE* file, void* registry) {
  return PEM_read_PUBKEY(file, nullptr, &ZenPasswordRegistry::passwordCallback, registry);
}
EVP_PKEY* readDerPublicKey(FILE* file, void*) { return d2i_PUBKEY_fp(file, nullptr); }
EVP_PKEY* readEncryptedDerPrivateKey(FILE* file, void* registry) {
  return d2i_PKCS8PrivateKey_fp(file, nullptr, &ZenPasswordRegistry::passwordCallback, registry);
}

// OpenSSL 3 encrypts with an empty pass phrase when the callback gives none; a refused pass phrase must fail
// the write instead.
struct PassPhraseRequest {
  ZenPasswordRegistry* registry;
  bool refused = false;
};

// Wraps the registry's callback to remember a refusal: a length of 0 sets the flag, which save
// turns into a failed write.
int writePasswordCallback(char* buffer, int size, int direction, void* userData) {
  auto* request = static_cast<PassPhraseRequest*>(userData);
  const int length = ZenPasswordRegistry::passwordCallback(buffer, size, direction, request->registry);
  if (length <= 0) request->refused = true;
  return length;
}

// Tries each format in turn and returns the first RSA key, which the caller then owns, or null
// when no reader finds one.
EVP_PKEY* readRSAKey(FILE* file, ZenPasswordRegistry* registry) {
  using Reader = EVP_PKEY* (*)(FILE*, void*);
  constexpr Reader readers[] = {readPemPrivateKey, readDerPrivateKey, readPemPublicKey, readDerPublicKey,
                                readEncryptedDerPrivateKey};
  for (const Reader reader : readers) {
    // Drops the errors of the readers that did not fit, so that after a complete failure only the
    // last reader's remain.
    clearSSLErrors();
    // The previous reader has consumed input, so each one starts again at the first byte.
    rewind(file);
    EVP_PKEY* key = reader(file, registry);
    if (key && EVP_PKEY_is_a(key, "RSA")) return key;
    // Reached with null or with a key of another type, such as EC; EVP_PKEY_free accepts null.
    EVP_PKEY_free(key);
  }
  return nullptr;
}

}  // namespace

ZenRSAKey::ZenRSAKey() : pkey(newEmptyKey(), EVP_PKEY_free) {}

// Takes ownership of the key; null gives an empty one.
ZenRSAKey::ZenRSAKey(EVP_PKEY* key) : pkey(key ? key : newEmptyKey(), EVP_PKEY_free) {}

ZenRSAKey::~ZenRSAKey() = default;

// Announces the start, reports progress through generationProgress and announces the end on
// success and through fail alike. Listeners run on the calling thread, inside this call.
void ZenRSAKey::generate(int bits) {
  clearSSLErrors();
  notify(kGenerationStarted, this);
  // The exception is built before the end event, so that it holds this failure's OpenSSL errors only.
  const auto fail = [this](const char* text) {
    ZenSSLSocketException error(text);
    notify(kGenerationEnded, this);
    throw error;
  };

  std::unique_ptr<BIGNUM, decltype(&BN_free)> exponent(BN_new(), BN_free);
  // fail throws and does not return, so the code after each call can rely on the step having
  // worked.
  if (!exponent) fail("Unable to allocate a new BIGNUM for RSA key generation");
  if (BN_set_word(exponent.get(), kPublicExponent) != 1) fail("Unable to set word for RSA key generation");

  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
      EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr), EVP_PKEY_CTX_free);
  if (!context || EVP_PKEY_keygen_init(context.get()) <= 0) fail("Unable to allocate a new RSA key");

  EVP_PKEY* generated = nullptr;
  if (EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), bits) <= 0 ||
      EVP_PKEY_CTX_set1_rsa_keygen_pubexp(context.get(), exponent.get()) <= 0)
    fail("Unable to generate RSA key");
  // Lets the static callback find this object again.
  EVP_PKEY_CTX_set_app_data(context.get(), this);
  EVP_PKEY_CTX_set_cb(context.get(), &ZenRSAKey::generationProgress);
  if (EVP_PKEY_keygen(context.get(), &generated) <= 0 || !generated) fail("Unable to generate RSA key");

  // Until here listeners still see the previous key; those of the end event see the new one.
  pkey.reset(generated);
  notify(kGenerationEnded, this);
}

int ZenRSAKey::generationProgress(EVP_PKEY_CTX* context) {
  auto* key = static_cast<ZenRSAKey*>(EVP_PKEY_CTX_get_app_data(context));
  // The two values are OpenSSL's progress arguments. Stage 0 with count 0 is reported as a prime
  // search, stage 0 with count 1 as progress.
  const int stage = EVP_PKEY_CTX_get_keygen_info(context, 0);
  const int count = EVP_PKEY_CTX_get_keygen_info(context, 1);
  // notify swallows listener exceptions, so none can cross OpenSSL's C frames.
  key->notify(stage == 0 && count == 0 ? kGenerationPrimeSearch : kGenerationProgress, key);
  // A return of 0 would abort the generation.
  return 1;
}

void ZenRSAKey::load(const std::string& path) {
  ZenPasswordRegistry* registry = ZenPasswordRegistry::getInstance();
  registry->setCurrentPath(path);
  std::unique_ptr<FILE, FileCloser> file(openFile(path, "r"));
  if (!file) throw ZenException("Unable to open: " + path);

  errno = 0;  // only this read's failure may show in the exception
  EVP_PKEY* loaded = readRSAKey(file.get(), registry);
  if (!loaded) throw ZenSSLSocketException("Unable to read an RSA key from: " + path);
  pkey.reset(loaded);
}

// Writes the public form when there is no private part. encrypt takes effect only for a private
// key in PEM form.
void ZenRSAKey::save(const std::string& path, bool pem, bool encrypt) const {
  const bool publicOnly = hasRSAKey() && !hasPrivateKey();
  // A file that may hold a private key is accessible to its owner alone; a public key is readable
  // by everyone.
  KeyFileWriter writer(path, publicOnly ? 0644 : 0600);
  FILE* file = writer.get();

  int result = 0;
  if (publicOnly) {
    result = pem ? PEM_write_PUBKEY(file, pkey.get()) : i2d_PUBKEY_fp(file, pkey.get());
  } else if (pem && encrypt) {
    PassPhraseRequest request{ZenPasswordRegistry::getInstance()};
    request.registry->setCurrentPath(path);
    // With no pass phrase given in the call, OpenSSL asks the callback for one.
    result = PEM_write_PrivateKey(file, pkey.get(), EVP_des_ede3_cbc(), nullptr, 0, writePasswordCallback, &request);
    if (request.refused) result = 0;
  } else if (pem) {
    result = PEM_write_PrivateKey(file, pkey.get(), nullptr, nullptr, 0, nullptr, nullptr);
  } else if (hasRSAKey()) {
    // The type-specific form of an RSA key: PKCS #1 RSAPrivateKey.
    result = i2d_PrivateKey_fp(file, pkey.get());
  }
  // result is still 0 when a DER save finds no RSA key. Throwing before commit makes the writer
  // remove its temporary file, and an existing key file stays as it was.
  if (result <= 0) throw ZenSSLSocketException();
  writer.commit();
}

// A key with only a public part passes once its type is RSA; with a private part, OpenSSL checks
// that the components agree.
bool ZenRSAKey::check() const {
  if (!hasRSAKey()) return false;
  if (!hasPrivateKey()) return true;
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
      EVP_PKEY_CTX_new_from_pkey(nullptr, pkey.get(), nullptr), EVP_PKEY_CTX_free);
  const bool consistent = context && EVP_PKEY_check(context.get()) == 1;
  if (!consistent) clearSSLErrors();  // a refused key is an answer, not an error for a later exception
  return consistent;
}

bool ZenRSAKey::hasPrivateKey() const {
  if (!hasRSAKey()) return false;
  BIGNUM* exponent = nullptr;
  // Asks for the private exponent, which a public key lacks. As the pointer starts null, OpenSSL
  // allocates the number and the caller must free it.
  const bool found = EVP_PKEY_get_bn_param(pkey.get(), OSSL_PKEY_PARAM_RSA_D, &exponent) == 1 && exponent;
  // The copy is secret, so it is wiped as it is freed; null is accepted.
  BN_clear_free(exponent);
  if (!found) clearSSLErrors();
  return found;
}

bool ZenRSAKey::hasRSAKey() const { return EVP_PKEY_is_a(pkey.get(), "RSA") == 1; }
