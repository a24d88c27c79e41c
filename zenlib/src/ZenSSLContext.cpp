#include "ZenSSLContext.h"

#include "Certificate.h"
#include "ZenDropCounter.h"
#include "ZenException.h"
#include "ZenHelpers.h"
#include "ZenLog.h"
#include "ZenRSAKey.h"
#include "ZenSocketException.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/srtp.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include <arpa/inet.h>

namespace {

constexpr long kSessionTimeoutSeconds = 86400;
constexpr int kVerifyDepth = 3;
constexpr const char* kSrtpProfile = "SRTP_AES128_CM_SHA1_80";

// Recursive: deleting a context clears the default under this lock, also while getDefault or
// destroyDefault hold it.
std::recursive_mutex& defaultLock() {
  static std::recursive_mutex lock;
  return lock;
}
ZenSSLContext* defaultContext = nullptr;

// One secret per process, shared by every DTLS context and made at the first cookie. Never logged.
constexpr int kCookieSecretLength = 16;
unsigned char cookieSecret[kCookieSecretLength];
std::atomic<bool> cookieSecretMade{false};
std::mutex cookieSecretLock;

// A ZenSocketException with the text alone: errno belongs to no failed system call here.
[[noreturn]] void throwSocketError(const char* text) {
  errno = 0;
  throw ZenSocketException(text);
}

struct ProtocolChoice {
  const SSL_METHOD* (*method)();
  int lowest;   // 0 leaves the bound open
  int highest;  // 0 leaves the bound open
  bool datagram;
};

// OpenSSL 3 has only version-flexible methods: a fixed version is the method bounded to it. The open kinds
// start at TLS 1.2 and DTLS 1.2, so that no peer can talk them down to a broken version; the kinds that name a
// version below 1.2 are refused (no method).
ProtocolChoice protocolChoice(int kind) {
  switch (kind) {
    case ZEN_PROTOCOL_SSLV2:
    case ZEN_PROTOCOL_SSLV3:
    case ZEN_PROTOCOL_TLSV1:
    case ZEN_PROTOCOL_TLSV1_1:
    case ZEN_PROTOCOL_DTLSV1: return {nullptr, 0, 0, false};
    case ZEN_PROTOCOL_TLSV1_2: return {TLS_method, TLS1_2_VERSION, TLS1_2_VERSION, false};
    case ZEN_PROTOCOL_DTLSV1_2: return {DTLS_method, DTLS1_2_VERSION, DTLS1_2_VERSION, true};
    case ZEN_PROTOCOL_DTLS: return {DTLS_method, DTLS1_2_VERSION, 0, true};
    default: return {TLS_method, TLS1_2_VERSION, 0, false};
  }
}

void freeCookiePeer(void*, void* peer, CRYPTO_EX_DATA*, int, long, void*) {
  delete static_cast<ZenSSLCookiePeer*>(peer);
}

// The SSL object's slot for its cookie peer, which OpenSSL frees with the object.
int cookiePeerIndex() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, freeCookiePeer);
  return index;
}

// Where the information callback of an SSL object sends its lines.
struct InfoLines {
  ZenDropCounter* counter;
  std::string peer;
};

void freeInfoLines(void*, void* lines, CRYPTO_EX_DATA*, int, long, void*) { delete static_cast<InfoLines*>(lines); }

int infoLinesIndex() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, freeInfoLines);
  return index;
}

// Logs the line at the level, or notes it under its own text with the peer named when the SSL object has a counter.
void logInfoLine(const SSL* ssl, int level, const std::string& line) {
  const auto* lines = static_cast<const InfoLines*>(SSL_get_ex_data(ssl, infoLinesIndex()));
  if (!lines) {
    ZENLOG(level, "%s", line.c_str());
    return;
  }
  lines->counter->note(line.c_str(), level, line + " (peer " + lines->peer + ")");
}

// Makes the cookie secret unless it exists; false (logged) when the generator fails, so that the next
// cookie tries again.
bool makeCookieSecret() {
  if (cookieSecretMade.load(std::memory_order_acquire)) return true;
  std::lock_guard<std::mutex> guard(cookieSecretLock);
  if (cookieSecretMade.load(std::memory_order_relaxed)) return true;
  if (RAND_bytes(cookieSecret, kCookieSecretLength) != 1) {
    ZENLOG(ZEN_LOG_ERROR, "Error setting random cookie secret");
    return false;
  }
  cookieSecretMade.store(true, std::memory_order_release);
  ZENLOG(ZEN_LOG_DEBUG, "Cookie secret made");
  return true;
}

// The cookie of the SSL object's peer into out (EVP_MAX_MD_SIZE bytes); its length, or 0 on failure.
// Needs the cookie secret.
unsigned int ZemSSLContextCookieContent(SSL* ssl, unsigned char* out) {
  const auto* peer = static_cast<const ZenSSLCookiePeer*>(SSL_get_ex_data(ssl, cookiePeerIndex()));
  if (!peer) {
    ZENLOG(ZEN_LOG_ERROR, "Cookie peer unknown");
    return 0;
  }
  const std::string address = peer->ipv6Socket ? peer->address.getIPv6String() : peer->address.getIPv4String();
  ZENLOG(ZEN_LOG_DEBUG, "Cookie address: %s:%d", address.c_str(), peer->port);

  std::array<unsigned char, 18> input;
  const size_t length = peer->cookieInput(input);
  unsigned int outLength = 0;
  if (!HMAC(EVP_sha1(), cookieSecret, kCookieSecretLength, input.data(), length, out, &outLength)) return 0;
  return outLength;
}

}  // namespace

size_t ZenSSLCookiePeer::cookieInput(std::array<unsigned char, 18>& input) const {
  const uint16_t hostOrderPort = port;
  std::memcpy(input.data(), &hostOrderPort, sizeof hostOrderPort);
  if (ipv6Socket) {
    const ZenIPv6Address& ipv6 = address.getIPv6();
    std::memcpy(input.data() + 2, ipv6.data(), ipv6.size());
    return 18;
  }
  const uint32_t networkOrderIPv4 = htonl(address.getIPv4());
  std::memcpy(input.data() + 2, &networkOrderIPv4, sizeof networkOrderIPv4);
  return 6;
}

ZenSSLContext* ZenSSLContext::create() { return new ZenSSLContext(); }

ZenSSLContext* ZenSSLContext::getDefault(bool create) {
  std::lock_guard<std::recursive_mutex> guard(defaultLock());
  if (!defaultContext) {
    if (!create) return nullptr;
    std::unique_ptr<ZenSSLContext> made(new ZenSSLContext());
    made->setProtocol(ZEN_PROTOCOL_TLS);
    made->setCiphers(ZEN_CIPHER_DEFAULT);
    made->useSystemTrust();
    defaultContext = made.release();
  }
  defaultContext->retain();
  return defaultContext;
}

void ZenSSLContext::destroyDefault() {
  std::lock_guard<std::recursive_mutex> guard(defaultLock());
  delete defaultContext;
}

void ZenSSLContext::setCookiePeer(SSL* ssl, const ZenSSLCookiePeer& peer) {
  auto copy = std::make_unique<ZenSSLCookiePeer>(peer);
  const int index = cookiePeerIndex();
  auto* previous = static_cast<ZenSSLCookiePeer*>(SSL_get_ex_data(ssl, index));
  clearSSLErrors();
  if (SSL_set_ex_data(ssl, index, copy.get()) != 1) throw ZenSSLSocketException();
  copy.release();
  delete previous;
}

void ZenSSLContext::setInfoLines(SSL* ssl, ZenDropCounter& lines, const std::string& peer) {
  auto made = std::make_unique<InfoLines>(InfoLines{&lines, peer});
  const int index = infoLinesIndex();
  auto* previous = static_cast<InfoLines*>(SSL_get_ex_data(ssl, index));
  clearSSLErrors();
  if (SSL_set_ex_data(ssl, index, made.get()) != 1) throw ZenSSLSocketException();
  made.release();
  delete previous;
}

std::string ZenSSLContext::cipherList(int bits) {
  if (bits & ZEN_CIPHER_DEFAULT) return "DEFAULT:!DHE:!3DES:+RSA";
  if (bits & ZEN_CIPHER_ALL) return "ALL";
  // Once a suite is named, every later position up to the last leaves a separator, named or not; OpenSSL
  // skips the empty elements.
  static constexpr struct {
    int bit;
    const char* name;
  } kSuites[] = {{ZEN_CIPHER_AES128_SHA, "AES128-SHA"},
                 {ZEN_CIPHER_DES_CBC3_MD5, "DES-CBC3-MD5"},
                 {ZEN_CIPHER_DES_CBC3_SHA, "DES-CBC3-SHA"},
                 {ZEN_CIPHER_DES_CBC_MD5, "DES-CBC-MD5"}};
  std::string list;
  bool named = false;
  for (const auto& suite : kSuites) {
    if (bits & suite.bit) {
      list.append(suite.name).append(":");
      named = true;
    } else if (named) {
      list.append(":");
    }
  }
  if (bits & ZEN_CIPHER_DES_CBC_SHA) list.append("DES-CBC-SHA");
  return list;
}

ZenSSLContext::~ZenSSLContext() {
  {
    std::lock_guard<std::recursive_mutex> guard(defaultLock());
    if (defaultContext == this) defaultContext = nullptr;
  }
  SSL_CTX_free(sslCtx);
}

void ZenSSLContext::retain() { refCount.fetch_add(1); }

void ZenSSLContext::release() {
  if (refCount.fetch_sub(1) == 1) delete this;
}

SSL_CTX* ZenSSLContext::getContext() const {
  if (!sslCtx) throwSocketError("SSL error : context not initialised");
  return sslCtx;
}

SSL_CTX* ZenSSLContext::configuredContext() const {
  if (!sslCtx) throwSocketError("SSL error : no selected version, select one first!");
  return sslCtx;
}

void ZenSSLContext::setProtocol(int kind) {
  clearSSLErrors();
  const ProtocolChoice choice = protocolChoice(kind);
  if (!choice.method) {
    ERR_raise(ERR_LIB_SSL, SSL_R_UNSUPPORTED_PROTOCOL);
    throw ZenSSLSocketException(
        formatString("Protocol kind %d refused: versions below TLS 1.2 and DTLS 1.2 are not used", kind));
  }
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> made(SSL_CTX_new(choice.method()), &SSL_CTX_free);
  SSL_CTX* ctx = made.get();
  if (!ctx) throw ZenSSLSocketException();
  if (SSL_CTX_set_min_proto_version(ctx, choice.lowest) != 1 ||
      SSL_CTX_set_max_proto_version(ctx, choice.highest) != 1) {
    throw ZenSSLSocketException();
  }
  if (choice.datagram) {
    SSL_CTX_set_read_ahead(ctx, 1);
    SSL_CTX_set_cookie_generate_cb(ctx, ZemSSLContextGenerateCookie);
    SSL_CTX_set_cookie_verify_cb(ctx, ZemSSLContextVerifyCookie);
    // Unlike most of OpenSSL, this call returns 0 on success.
    if (SSL_CTX_set_tlsext_use_srtp(ctx, kSrtpProfile) != 0) throw ZenSSLSocketException();
  }
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_AUTO_RETRY);
  SSL_CTX_set_options(ctx, SSL_OP_NO_SSLv2 | SSL_OP_NO_SSLv3 | SSL_OP_NO_COMPRESSION);
  SSL_CTX_set_timeout(ctx, kSessionTimeoutSeconds);
  SSL_CTX_set_info_callback(ctx, ZenSSLContextInfoCallback);

  SSL_CTX_free(sslCtx);
  sslCtx = made.release();
}

void ZenSSLContext::setCiphers(int bits) {
  SSL_CTX* ctx = configuredContext();
  clearSSLErrors();
  if (SSL_CTX_set_cipher_list(ctx, cipherList(bits).c_str()) <= 0) throw ZenSSLSocketException();
}

void ZenSSLContext::loadCAFile(const std::string& path) {
  SSL_CTX* ctx = configuredContext();
  if (!fileExists(path)) throw ZenException(formatString("Unable to load certificate %s", path.c_str()));
  clearSSLErrors();
  if (SSL_CTX_load_verify_locations(ctx, path.c_str(), nullptr) <= 0) throw ZenSSLSocketException();
  requirePeerVerification();
}

void ZenSSLContext::useCertificateFiles(const std::string& certFile, const std::string& keyFile) {
  SSL_CTX* ctx = configuredContext();
  clearSSLErrors();
  if (SSL_CTX_use_certificate_chain_file(ctx, certFile.c_str()) <= 0 ||
      SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM) <= 0 ||
      SSL_CTX_check_private_key(ctx) != 1) {
    throw ZenSSLSocketException();
  }
}

void ZenSSLContext::useCertificate(const pki::Certificate& certificate, const ZenRSAKey& key) {
  SSL_CTX* ctx = configuredContext();
  clearSSLErrors();
  if (SSL_CTX_use_certificate(ctx, certificate.getX509()) <= 0 || SSL_CTX_use_PrivateKey(ctx, key.getKey()) <= 0)
    throw ZenSSLSocketException();
}

bool ZenSSLContext::verifiesPeer() const {
  return sslCtx && (SSL_CTX_get_verify_mode(sslCtx) & SSL_VERIFY_PEER) != 0;
}

// A server with trusted roots must also insist on its client's certificate: SSL_VERIFY_PEER alone lets a
// client without one through.
void ZenSSLContext::requirePeerVerification() {
  SSL_CTX_set_verify(sslCtx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  SSL_CTX_set_verify_depth(sslCtx, kVerifyDepth);
}

void ZenSSLContext::useSystemTrust() {
  clearSSLErrors();
  if (SSL_CTX_set_default_verify_paths(sslCtx) <= 0) throw ZenSSLSocketException();
  requirePeerVerification();
}

void ZenSSLContextInfoCallback(const SSL* ssl, int where, int ret) {
  if (ret == 0) {
    logInfoLine(ssl, ZEN_LOG_ERROR, "ZenSSLInfoCallback: error occured");
    return;
  }
  static constexpr struct {
    int bit;
    const char* name;
  } kSteps[] = {{SSL_ST_CONNECT, " CONNECT"}, {SSL_ST_ACCEPT, " ACCEPT"},
                {SSL_CB_LOOP, " LOOP"},       {SSL_CB_EXIT, " EXIT"},
                {SSL_CB_READ, " READ"},       {SSL_CB_WRITE, " WRITE"},
                {SSL_CB_ALERT, " ALERT"},     {SSL_CB_HANDSHAKE_START, " HANDSHAKE_START"},
                {SSL_CB_HANDSHAKE_DONE, " HANDSHAKE_DONE"}};
  std::string text;
  for (const auto& step : kSteps)
    if (where & step.bit) text.append(step.name);

  if (where & SSL_CB_ALERT) {
    logInfoLine(ssl, ZEN_LOG_WARNING,
                formatString("OpenSSL:%s / Alert %s - %s", text.c_str(), SSL_alert_type_string_long(ret),
                             SSL_alert_desc_string_long(ret)));
  } else if (ZenLog::getMask() & ZEN_LOG_DEBUG) {
    // Formatted only for a log that takes them: the steps come several times a handshake.
    logInfoLine(ssl, ZEN_LOG_DEBUG,
                formatString("OpenSSL:%s / %s - %s", text.c_str(), SSL_state_string_long(ssl), SSL_state_string(ssl)));
  }
}

int ZemSSLContextGenerateCookie(SSL* ssl, unsigned char* cookie, unsigned int* cookieLength) {
  if (!makeCookieSecret()) return 0;
  unsigned char content[EVP_MAX_MD_SIZE];
  const unsigned int length = ZemSSLContextCookieContent(ssl, content);
  if (length == 0) {
    ZENLOG(ZEN_LOG_ERROR, "Unable to generate cookie");
    return 0;
  }
  ZENLOG(ZEN_LOG_DEBUG, "Generated cookie: %s", hexEncode(content, length).c_str());
  std::memcpy(cookie, content, length);
  *cookieLength = length;
  return 1;
}

int ZemSSLContextVerifyCookie(SSL* ssl, const unsigned char* cookie, unsigned int cookieLength) {
  if (!cookieSecretMade.load(std::memory_order_acquire)) {
    ZENLOG(ZEN_LOG_ERROR, "Cookie not generated");
    return 0;
  }
  unsigned char expected[EVP_MAX_MD_SIZE];
  const unsigned int length = ZemSSLContextCookieContent(ssl, expected);
  const bool valid = length != 0 && cookieLength == length && CRYPTO_memcmp(expected, cookie, length) == 0;
  ZENLOG(ZEN_LOG_DEBUG, "Cookie valid? %s", valid ? "yes" : "no");
  return valid ? 1 : 0;
}
