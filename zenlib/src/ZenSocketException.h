#pragma once

#include "ZenException.h"

#include <string>

typedef struct ssl_st SSL;

// A failure of the socket layer: the caller's message, then a line naming the error from the socket error
// table. Build it right after the failing call, before anything else can change errno.
class ZenSocketException : public ZenSystemException {
 public:
  // The line for the current errno.
  ZenSocketException();
  // The message, then the line for the current errno (none when errno is 0).
  explicit ZenSocketException(const std::string& message);
  // The line for the code; code 0 leaves the text empty.
  explicit ZenSocketException(int code);
  ~ZenSocketException() override;

 protected:
  // Appends "Socket Error: <code> (<name>: <text>)" for a non-zero code.
  void appendErrorLine(int code);
};

// A failure that involves OpenSSL: adds the calling thread's OpenSSL error queue, which it empties.
class ZenSSLSocketException : public ZenSocketException {
 public:
  // The OpenSSL error queue.
  ZenSSLSocketException();
  // The message, the line for the current errno, then the OpenSSL error queue.
  explicit ZenSSLSocketException(const std::string& message);
  // "SSL error: <e> (<reason>)" for the failed call's result, the error queue, and the errno line when the
  // call failed in the system.
  ZenSSLSocketException(const SSL* connection, int result);
  ~ZenSSLSocketException() override;

 private:
  // Appends "SSL stack error trace:" and one line per queued entry, emptying the queue.
  void appendErrorQueue(int errorNumber);
};

// Empties the calling thread's OpenSSL error queue, so that a later exception reports only new errors.
void clearSSLErrors();
