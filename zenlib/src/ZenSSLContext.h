#pragma once

#include "ZenCriticalSection.h"
#include "ZenInet.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

class ZenDropCounter;
class ZenRSAKey;
namespace pki {
class Certificate;
}

// Protocol kinds of ZenSSLContext::setProtocol. Every value not listed selects the negotiated TLS version. The
// kinds that name a version below 1.2 keep their values but are refused: no kind goes below version 1.2.
enum ZenProtocolKind : int {
  ZEN_PROTOCOL_SSLV2 = 0,  // refused
  ZEN_PROTOCOL_SSLV3 = 1,  // refused
  ZEN_PROTOCOL_TLSV1 = 2,  // refused
  ZEN_PROTOCOL_TLSV1_1 = 3,  // refused
  ZEN_PROTOCOL_TLSV1_2 = 4,
  ZEN_PROTOCOL_TLS = 5,  // the highest version both sides speak, TLS 1.2 at least
  ZEN_PROTOCOL_DTLSV1 = 6,  // refused
  ZEN_PROTOCOL_DTLSV1_2 = 7,
  ZEN_PROTOCOL_DTLS = 8,  // the highest DTLS version both sides speak, DTLS 1.2 at least
};

// Cipher selector bits of ZenSSLContext::setCiphers: DEFAULT wins over everything, ALL over the single
// suites, which combine.
enum ZenCipherSet : int {
  ZEN_CIPHER_AES128_SHA = 0x01,
  ZEN_CIPHER_DES_CBC3_MD5 = 0x02,
  ZEN_CIPHER_DES_CBC3_SHA = 0x04,
  ZEN_CIPHER_DES_CBC_MD5 = 0x08,
  ZEN_CIPHER_DES_CBC_SHA = 0x10,
  ZEN_CIPHER_ALL = 0x20,
  ZEN_CIPHER_DEFAULT = 0x40,
};

// The peer that a DTLS server's SSL object talks to, from which its cookie is computed.
struct ZenSSLCookiePeer {
  ZenInet address;
  uint16_t port = 0;
  // The socket's family, not the address's: on an IPv6 socket every peer is hashed with 16 address bytes.
  bool ipv6Socket = false;

  // The bytes the cookie authenticates: the port in host byte order, then the first IPv6 address on an
  // IPv6 socket, else the first IPv4 address in network byte order. Returns their count, 18 or 6.
  size_t cookieInput(std::array<unsigned char, 18>& input) const;
};

// One OpenSSL SSL_CTX for one protocol kind and everything the connections made from it share: ciphers,
// trusted roots or the own certificate and key, peer verification, the DTLS cookie and SRTP settings and
// the handshake logging. Sockets built on a context retain it and release it when done.
//
// Calling order: create, setProtocol, setCiphers, then loadCAFile, useCertificateFiles or useCertificate
// (or both kinds, for a server that also checks its clients), then sockets. A context that has trusted
// roots verifies its peer, and as a server it refuses clients without a certificate; the host name is the
// socket's to check (see verifiesPeer).
//
// Configure a context on one thread before sockets use it; retain and release may come from any thread.
class ZenSSLContext : public ZenCriticalSection {
 public:
  // A new context without SSL_CTX, holding the caller's reference (count 1).
  static ZenSSLContext* create();

  // The process-wide default context, with one reference added for the caller; null when there is none
  // and create is false. A new default is set up for the negotiated TLS version, the DEFAULT ciphers and
  // the system's trusted roots, so that it verifies its peer. Throws as setProtocol and setCiphers do.
  static ZenSSLContext* getDefault(bool create);
  // Deletes the default context whatever its count (library shut-down); nothing when there is none.
  static void destroyDefault();

  // Attaches a copy of the peer to the SSL object, which frees it; the cookie callbacks read it.
  static void setCookiePeer(SSL* ssl, const ZenSSLCookiePeer& peer);
  // Sends the information callback's lines for the SSL object through the counter, each line naming the peer and
  // noted under its own text, for connections that a remote sender can open at will. The counter must outlive the
  // SSL object, and whatever guards the counter must be held whenever OpenSSL runs for the object.
  static void setInfoLines(SSL* ssl, ZenDropCounter& lines, const std::string& peer);

  // The cipher list that the selector bits stand for.
  static std::string cipherList(int bits);

  // Deleting the default context clears the default.
  ~ZenSSLContext() override;

  void retain();
  // Deletes the context when this was the last reference.
  void release();
  int32_t getRefCount() const { return refCount.load(); }

  // Throws ZenSocketException "SSL error : context not initialised" until setProtocol succeeded.
  SSL_CTX* getContext() const;

  // Makes the SSL_CTX for the kind (ZenProtocolKind) with the common settings; DTLS kinds also get
  // read-ahead, the cookie callbacks and the SRTP profile offer. Throws ZenSSLSocketException (OpenSSL's
  // errors, or "Protocol kind <n> refused..." for a kind naming a version below 1.2) and leaves the context as
  // it was when any step fails. A later call replaces the
  // SSL_CTX for sockets made afterwards.
  void setProtocol(int kind);

  // Throws ZenSocketException "SSL error : no selected version, select one first!" before setProtocol,
  // ZenSSLSocketException when OpenSSL accepts no cipher of the list.
  void setCiphers(int bits);

  // Trusts the root certificates of a PEM file and turns on peer verification (depth 3). Throws
  // ZenException "Unable to load certificate <path>" when the path is empty or names nothing,
  // ZenSSLSocketException when OpenSSL cannot read it.
  void loadCAFile(const std::string& path);

  // The own certificate chain and private key from PEM files; throws ZenSSLSocketException when either
  // cannot be used or they do not match.
  void useCertificateFiles(const std::string& certFile, const std::string& keyFile);

  // The own certificate and private key from memory; throws ZenSSLSocketException when OpenSSL refuses
  // either.
  void useCertificate(const pki::Certificate& certificate, const ZenRSAKey& key);

  // True once trusted roots are set: a client socket must then also check the server's host name
  // (SSL_set1_host and SNI on its SSL object).
  bool verifiesPeer() const;

 private:
  ZenSSLContext() = default;

  // Throws the "no selected version" exception until setProtocol succeeded.
  SSL_CTX* configuredContext() const;
  void requirePeerVerification();
  void useSystemTrust();

  std::atomic<int32_t> refCount{1};
  SSL_CTX* sslCtx = nullptr;
};

// Logs the handshake state machine of every connection: errors, alerts (warning) and steps (debug), a line each,
// or through the connection's counter (ZenSSLContext::setInfoLines).
void ZenSSLContextInfoCallback(const SSL* ssl, int where, int ret);

// The DTLS server's cookie callbacks: an HMAC-SHA1, under a random secret made once per process, of the
// peer attached with ZenSSLContext::setCookiePeer. Return 1 for success or a valid cookie, else 0.
int ZemSSLContextGenerateCookie(SSL* ssl, unsigned char* cookie, unsigned int* cookieLength);
int ZemSSLContextVerifyCookie(SSL* ssl, const unsigned char* cookie, unsigned int cookieLength);
