#pragma once

#include "TestPki.h"
#include "TestSupport.h"
#include "ZenSSLContext.h"

#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <functional>
#include <memory>
#include <string>

namespace testing_support {

// Test credentials, made on first use and shared by the tests of one program; their files live in one
// folder for the program's life.
inline const TemporaryDirectory& credentialFolder() {
  static const TemporaryDirectory directory;
  return directory;
}
inline const TestCredential& ca() {
  static const TestCredential credential = TestPki::makeCa("Test Root");
  return credential;
}
inline const TestCredential& otherCa() {
  static const TestCredential credential = TestPki::makeCa("Other Root");
  return credential;
}
inline const TestCredential& serverLeaf() {
  static const TestCredential credential = TestPki::makeLeaf(ca(), "server");
  return credential;
}
inline const TestCredential& clientLeaf() {
  static const TestCredential credential = TestPki::makeLeaf(ca(), "client");
  return credential;
}
inline std::string caFile() {
  static const TestCredentialFiles files = ca().writeTo(credentialFolder().path(), "ca");
  return files.certificate.string();
}
inline std::string otherCaFile() {
  static const TestCredentialFiles files = otherCa().writeTo(credentialFolder().path(), "other-ca");
  return files.certificate.string();
}
inline const TestCredentialFiles& serverFiles() {
  static const TestCredentialFiles files = serverLeaf().writeTo(credentialFolder().path(), "server");
  return files;
}
inline const TestCredentialFiles& clientFiles() {
  static const TestCredentialFiles files = clientLeaf().writeTo(credentialFolder().path(), "client");
  return files;
}

// Releases a context's reference at the end of a scope.
struct ContextReleaser {
  void operator()(ZenSSLContext* context) const { context->release(); }
};
using ContextHolder = std::unique_ptr<ZenSSLContext, ContextReleaser>;

// A context of the kind with the DEFAULT ciphers.
inline ContextHolder makeContext(int kind) {
  ContextHolder context(ZenSSLContext::create());
  context->setProtocol(kind);
  context->setCiphers(ZEN_CIPHER_DEFAULT);
  return context;
}

// A client that trusts the CA file.
inline ContextHolder makeClient(int kind, const std::string& trustedRoots) {
  ContextHolder context = makeContext(kind);
  context->loadCAFile(trustedRoots);
  return context;
}

// A server with the test server certificate.
inline ContextHolder makeServer(int kind) {
  ContextHolder context = makeContext(kind);
  context->useCertificateFiles(serverFiles().certificate.string(), serverFiles().key.string());
  return context;
}

// A client and a server SSL object joined in memory by a BIO pair: what one writes the other reads.
class Connection {
 public:
  Connection(ZenSSLContext& clientContext, ZenSSLContext& serverContext)
      : client(SSL_new(clientContext.getContext())), server(SSL_new(serverContext.getContext())) {
    BIO* clientEnd = nullptr;
    BIO* serverEnd = nullptr;
    EXPECT_EQ(BIO_new_bio_pair(&clientEnd, 0, &serverEnd, 0), 1);
    SSL_set_bio(client, clientEnd, clientEnd);
    SSL_set_bio(server, serverEnd, serverEnd);
    SSL_set_connect_state(client);
    SSL_set_accept_state(server);
  }
  ~Connection() {
    SSL_free(client);
    SSL_free(server);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Steps both sides in turn until both are done or one fails; true when both completed.
  bool handshake() {
    bool clientDone = false;
    bool serverDone = false;
    for (int round = 0; round < 100 && !(clientDone && serverDone); ++round) {
      if (!clientDone && !step(client, clientDone)) return false;
      if (!serverDone && !step(server, serverDone)) return false;
    }
    return clientDone && serverDone;
  }

  SSL* const client;
  SSL* const server;

 private:
  // False when the side failed.
  static bool step(SSL* side, bool& done) {
    const int result = SSL_do_handshake(side);
    if (result == 1) {
      done = true;
      return true;
    }
    const int error = SSL_get_error(side, result);
    return error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE;
  }
};

// What the operation threw as E; "(nothing)" or "(other type)" when it did not throw that.
template <class E>
std::string thrownAs(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const E& error) {
    return error.what();
  } catch (...) {
    return "(other type)";
  }
  return "(nothing)";
}

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace testing_support
