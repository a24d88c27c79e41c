/*
 * Builds the text of socket and TLS failures from errno, the socket error table and OpenSSL's
 * per-thread error queue. The constructors copy errno before they format anything, since later
 * calls may change it. The TLS variants then drain the queue, so each queued error is reported
 * once.
 */
#include "ZenSocketException.h"

#include "ZenHelpers.h"
#include "ZenSocketErrorTable.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cerrno>

namespace {

// OpenSSL's reason text, or "Unknown".
const char* reasonText(unsigned long error) {
  const char* reason = ERR_reason_error_string(error);
  return reason ? reason : "Unknown";
}

}  // namespace

ZenSocketException::ZenSocketException() {
  const int errorNumber = errno;
  appendErrorLine(errorNumber);
}

ZenSocketException::ZenSocketException(const std::string& text) {
  const int errorNumber = errno;
  message = text;
  appendErrorLine(errorNumber);
}

// The TLS constructors pass 0 here to start without an errno line, which the default constructor
// would add.
ZenSocketException::ZenSocketException(int code) { appendErrorLine(code); }

ZenSocketException::~ZenSocketException() = default;

void ZenSocketException::appendErrorLine(int code) {
  if (code == 0) return;
  const ZenCodeText& row = ZEN_SOCKET_ERRORS.find(code);
  appendLine(formatString("Socket Error: %d (%s: %s)", code, row.name, row.text));
}

ZenSSLSocketException::ZenSSLSocketException() : ZenSocketException(0) {
  const int errorNumber = errno;
  appendErrorQueue(errorNumber);
}

ZenSSLSocketException::ZenSSLSocketException(const std::string& text) : ZenSocketException(0) {
  const int errorNumber = errno;
  message = text;
  appendErrorLine(errorNumber);
  appendErrorQueue(errorNumber);
}

ZenSSLSocketException::ZenSSLSocketException(const SSL* connection, int result) : ZenSocketException(0) {
  const int errorNumber = errno;
  // Must precede the draining below, because SSL_get_error inspects the queue itself.
  const int error = SSL_get_error(connection, result);
  appendLine(formatString("SSL error: %u (%s)", static_cast<unsigned>(error), reasonText(error)));
  appendErrorQueue(errorNumber);
  // A result of 0 gets no errno line here, even with SSL_ERROR_SYSCALL.
  if (result == -1 && error == SSL_ERROR_SYSCALL) appendErrorLine(errorNumber);
}

ZenSSLSocketException::~ZenSSLSocketException() = default;

void ZenSSLSocketException::appendErrorQueue(int errorNumber) {
  // Each call removes the oldest entry, so the trace runs from first error to last.
  unsigned long entry = ERR_get_error();
  if (entry == 0) return;
  appendLine("SSL stack error trace:");
  for (; entry != 0; entry = ERR_get_error()) {
    // An entry of 5 (the value of SSL_ERROR_SYSCALL) is shown as the errno line.
    if (entry == 5) {
      appendErrorLine(errorNumber);
    } else {
      message += formatString("\n- %lu (%s)", entry, reasonText(entry));
    }
  }
}

void clearSSLErrors() {
  while (ERR_get_error() != 0) {
  }
}
