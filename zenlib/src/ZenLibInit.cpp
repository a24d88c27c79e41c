#include "ZenLibInit.h"

#include "TerminalAttributes.h"
#include "ZenHelpers.h"
#include "ZenLog.h"
#include "ZenPasswordRegistry.h"
#include "ZenSSLContext.h"
#include "ZenTimeStamp.h"

#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include <mutex>

namespace {

constexpr const char* kVersion = "1.18.769";

std::mutex startLock;
int32_t useCount = 0;
bool sslStarted = false;
platform::TerminalAttributes standardInput;

// OpenSSL 3 initialises and locks itself; loading the error strings keeps the error texts readable.
void startOpenSSL() {
  OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
  const uint64_t seconds = ZenTimeStamp::now().toSeconds();
  RAND_seed(&seconds, sizeof seconds);
  sslStarted = true;
  ZENLOG(ZEN_LOG_INFO, "Using OpenSSL %s", openSSLVersion().c_str());
}

// Never OPENSSL_cleanup: OpenSSL could not be started again in this process.
void stopOpenSSL() {
  ZenPasswordRegistry::destroyInstance();
  ZenSSLContext::destroyDefault();
  ERR_clear_error();
  sslStarted = false;
}

}  // namespace

void ZenLibInit::initialise(bool withSsl) {
  std::lock_guard<std::mutex> guard(startLock);
  if (useCount < 1) {
    standardInput.switchToRaw();
    ZENLOG(ZEN_LOG_INFO, "ZenLib version %s", kVersion);
  }
  if (withSsl && !sslStarted) startOpenSSL();
  ++useCount;
}

void ZenLibInit::uninitialise() {
  std::lock_guard<std::mutex> guard(startLock);
  // Tearing down again would pull the logger and the default context from under the library's users.
  if (useCount < 1) {
    ZENLOG(ZEN_LOG_WARNING, "ZenLibInit::uninitialise without initialise ignored");
    return;
  }
  if (--useCount > 0) return;
  ZenLog::destroyInstance();
  if (sslStarted) stopOpenSSL();
  standardInput.restore();
}

int32_t ZenLibInit::getUseCount() {
  std::lock_guard<std::mutex> guard(startLock);
  return useCount;
}

bool ZenLibInit::isSslStarted() {
  std::lock_guard<std::mutex> guard(startLock);
  return sslStarted;
}
