#include "ZenSSLContext.h"

#include "Certificate.h"
#include "FakeClock.h"
#include "LogCapture.h"
#include "SocketTestSupport.h"
#include "TlsTestSupport.h"
#include "ZenDropCounter.h"
#include "ZenException.h"
#include "ZenRSAKey.h"
#include "ZenSocketException.h"

#include <gtest/gtest.h>

#include <openssl/srtp.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace testing_support;

constexpr const char* kNoVersion = "SSL error : no selected version, select one first!";
constexpr const char* kNotInitialised = "SSL error : context not initialised";

ZenSSLCookiePeer peer(const ZenInet& address, uint16_t port, bool ipv6Socket) {
  ZenSSLCookiePeer value;
  value.address = address;
  value.port = port;
  value.ipv6Socket = ipv6Socket;
  return value;
}

// An SSL object of the context carrying the cookie peer.
std::unique_ptr<SSL, decltype(&SSL_free)> sslFor(ZenSSLContext& context, const ZenSSLCookiePeer& cookiePeer) {
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context.getContext()), &SSL_free);
  ZenSSLContext::setCookiePeer(ssl.get(), cookiePeer);
  return ssl;
}

TEST(ZenSSLContext, ReportsMisuseInCallingOrder) {
  ContextHolder context(ZenSSLContext::create());
  EXPECT_EQ(context->getRefCount(), 1);
  EXPECT_EQ(thrownAs<ZenSocketException>([&] { context->getContext(); }), kNotInitialised);

  // Protocol missing: kind 0 is refused and leaves the context without SSL_CTX.
  EXPECT_TRUE(contains(thrownAs<ZenSSLSocketException>([&] { context->setProtocol(ZEN_PROTOCOL_SSLV2); }),
                       "SSL stack error trace:"));
  EXPECT_EQ(thrownAs<ZenSocketException>([&] { context->getContext(); }), kNotInitialised);
  EXPECT_FALSE(context->verifiesPeer());

  // Ciphers, trust and identity before a protocol.
  EXPECT_EQ(thrownAs<ZenSocketException>([&] { context->setCiphers(ZEN_CIPHER_DEFAULT); }), kNoVersion);
  EXPECT_EQ(thrownAs<ZenSocketException>([&] { context->loadCAFile(caFile()); }), kNoVersion);
  EXPECT_EQ(thrownAs<ZenSocketException>([&] {
              context->useCertificateFiles(serverFiles().certificate.string(), serverFiles().key.string());
            }),
            kNoVersion);
  pki::Certificate certificate;
  ZenRSAKey key;
  EXPECT_EQ(thrownAs<ZenSocketException>([&] { context->useCertificate(certificate, key); }), kNoVersion);

  // Bad selectors: the empty list, and suites this OpenSSL no longer has.
  context->setProtocol(ZEN_PROTOCOL_TLS);
  EXPECT_TRUE(contains(thrownAs<ZenSSLSocketException>([&] { context->setCiphers(0); }), "no cipher match"));
  EXPECT_TRUE(contains(thrownAs<ZenSSLSocketException>([&] { context->setCiphers(ZEN_CIPHER_DES_CBC_MD5); }),
                       "no cipher match"));
  EXPECT_NO_THROW(context->setCiphers(ZEN_CIPHER_DEFAULT));
}

TEST(ZenSSLContext, ReportsTrustAndIdentityFailures) {
  ContextHolder context = makeContext(ZEN_PROTOCOL_TLS);
  EXPECT_EQ(thrownAs<ZenException>([&] { context->loadCAFile(""); }), "Unable to load certificate ");
  const std::string missing = (credentialFolder().path() / "missing.crt").string();
  EXPECT_EQ(thrownAs<ZenException>([&] { context->loadCAFile(missing); }), "Unable to load certificate " + missing);

  const std::string garbage = (credentialFolder().path() / "garbage.crt").string();
  std::ofstream(garbage) << "not a certificate\n";
  EXPECT_NE(thrownAs<ZenSSLSocketException>([&] { context->loadCAFile(garbage); }), "(nothing)");
  EXPECT_FALSE(context->verifiesPeer());

  // A certificate with another party's key.
  EXPECT_TRUE(contains(thrownAs<ZenSSLSocketException>([&] {
                         context->useCertificateFiles(serverFiles().certificate.string(), clientFiles().key.string());
                       }),
                       "key values mismatch"));
  EXPECT_NE(thrownAs<ZenSSLSocketException>(
                [&] { context->useCertificateFiles(missing, serverFiles().key.string()); }),
            "(nothing)");
  pki::Certificate empty;
  ZenRSAKey noKey;
  EXPECT_NE(thrownAs<ZenSSLSocketException>([&] { context->useCertificate(empty, noKey); }), "(nothing)");
}

TEST(ZenSSLContext, CipherSelectorsBuildTheirLists) {
  const struct {
    int bits;
    const char* list;
  } cases[] = {
      {0x40, "DEFAULT:!DHE:!3DES:+RSA"},
      {0x60, "DEFAULT:!DHE:!3DES:+RSA"},
      {0x7F, "DEFAULT:!DHE:!3DES:+RSA"},
      {0x20, "ALL"},
      {0x21, "ALL"},
      {0x01, "AES128-SHA::::"},
      {0x11, "AES128-SHA::::DES-CBC-SHA"},
      {0x06, "DES-CBC3-MD5:DES-CBC3-SHA::"},
      {0x18, "DES-CBC-MD5:DES-CBC-SHA"},
      {0x10, "DES-CBC-SHA"},
      {0x1F, "AES128-SHA:DES-CBC3-MD5:DES-CBC3-SHA:DES-CBC-MD5:DES-CBC-SHA"},
      {0x00, ""},
  };
  for (const auto& row : cases) EXPECT_EQ(ZenSSLContext::cipherList(row.bits), row.list) << row.bits;

  // The empty elements select nothing: below TLS 1.3 only the named suite is offered.
  ContextHolder context = makeContext(ZEN_PROTOCOL_TLS);
  context->setCiphers(ZEN_CIPHER_AES128_SHA);
  std::vector<std::string> offered;
  STACK_OF(SSL_CIPHER)* ciphers = SSL_CTX_get_ciphers(context->getContext());
  for (int i = 0; i < sk_SSL_CIPHER_num(ciphers); ++i) {
    const SSL_CIPHER* cipher = sk_SSL_CIPHER_value(ciphers, i);
    if (std::strcmp(SSL_CIPHER_get_version(cipher), "TLSv1.3") != 0) offered.push_back(SSL_CIPHER_get_name(cipher));
  }
  EXPECT_EQ(offered, std::vector<std::string>{"AES128-SHA"});
}

TEST(ZenSSLContext, ProtocolKindsSelectMethodVersionsAndDatagramSettings) {
  // The open kinds have a floor of version 1.2 and no ceiling.

  const struct {
    int kind;
    bool datagram;
    long minVersion;
    long maxVersion;
  } cases[] = {
      {ZEN_PROTOCOL_TLSV1_2, false, TLS1_2_VERSION, TLS1_2_VERSION},
      {ZEN_PROTOCOL_TLS, false, TLS1_2_VERSION, 0},
      {9, false, TLS1_2_VERSION, 0},
      {1000, false, TLS1_2_VERSION, 0},
      {-1, false, TLS1_2_VERSION, 0},
      {ZEN_PROTOCOL_DTLSV1_2, true, DTLS1_2_VERSION, DTLS1_2_VERSION},
      {ZEN_PROTOCOL_DTLS, true, DTLS1_2_VERSION, 0},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.kind);
    ContextHolder context(ZenSSLContext::create());
    context->setProtocol(row.kind);
    SSL_CTX* ctx = context->getContext();
    EXPECT_EQ(SSL_CTX_get_ssl_method(ctx), row.datagram ? DTLS_method() : TLS_method());
    EXPECT_EQ(SSL_CTX_get_min_proto_version(ctx), row.minVersion);
    EXPECT_EQ(SSL_CTX_get_max_proto_version(ctx), row.maxVersion);

    // Every kind: partial writes and automatic retries, no SSL 3 and no compression, day-long sessions,
    // the logging callback; no peer verification yet.
    EXPECT_EQ(SSL_CTX_get_mode(ctx) & 0x5, 0x5);
    const uint64_t noSsl3NoCompression = SSL_OP_NO_SSLv3 | SSL_OP_NO_COMPRESSION;
    EXPECT_EQ(SSL_CTX_get_options(ctx) & noSsl3NoCompression, noSsl3NoCompression);
    EXPECT_EQ(SSL_CTX_get_timeout(ctx), 86400);
    EXPECT_EQ(SSL_CTX_get_info_callback(ctx), &ZenSSLContextInfoCallback);
    EXPECT_FALSE(context->verifiesPeer());

    // DTLS only: read-ahead and the SRTP offer (the cookie callbacks show in the DTLS handshake below).
    EXPECT_EQ(SSL_CTX_get_read_ahead(ctx), row.datagram ? 1 : 0);
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx), &SSL_free);
    STACK_OF(SRTP_PROTECTION_PROFILE)* profiles = SSL_get_srtp_profiles(ssl.get());
    if (row.datagram) {
      ASSERT_NE(profiles, nullptr);
      ASSERT_EQ(sk_SRTP_PROTECTION_PROFILE_num(profiles), 1);
      EXPECT_STREQ(sk_SRTP_PROTECTION_PROFILE_value(profiles, 0)->name, "SRTP_AES128_CM_SHA1_80");
    } else {
      EXPECT_EQ(profiles, nullptr);
    }
  }
}

// Nothing in the system speaks a version below 1.2: the kinds that name one are refused when made, with a reason.
TEST(ZenSSLContext, KindsNamingAVersionBelow12AreRefused) {
  for (int kind : {ZEN_PROTOCOL_SSLV2, ZEN_PROTOCOL_SSLV3, ZEN_PROTOCOL_TLSV1, ZEN_PROTOCOL_TLSV1_1,
                   ZEN_PROTOCOL_DTLSV1}) {
    SCOPED_TRACE(kind);
    ContextHolder context(ZenSSLContext::create());
    try {
      context->setProtocol(kind);
      ADD_FAILURE() << "made";
    } catch (const ZenSSLSocketException& error) {
      EXPECT_NE(std::string(error.what()).find("Protocol kind " + std::to_string(kind) + " refused"),
                std::string::npos)
          << error.what();
    }
    EXPECT_THROW(context->getContext(), ZenSocketException);
  }
}

TEST(ZenSSLContext, ASecondProtocolReplacesTheFirstAndARefusedOneKeepsIt) {
  ContextHolder context(ZenSSLContext::create());
  context->setProtocol(ZEN_PROTOCOL_TLS);
  EXPECT_THROW(context->setProtocol(ZEN_PROTOCOL_SSLV2), ZenSSLSocketException);
  EXPECT_EQ(SSL_CTX_get_ssl_method(context->getContext()), TLS_method());
  context->setProtocol(ZEN_PROTOCOL_DTLS);
  EXPECT_EQ(SSL_CTX_get_ssl_method(context->getContext()), DTLS_method());
}

TEST(ZenSSLContext, NegotiatedTlsHandshakeVerifiesTheServer) {
  for (int kind : {static_cast<int>(ZEN_PROTOCOL_TLS), 9}) {
    SCOPED_TRACE(kind);
    LogCapture log(true);
    ContextHolder server = makeServer(kind);
    ContextHolder client = makeClient(kind, caFile());
    EXPECT_TRUE(client->verifiesPeer());
    Connection connection(*client, *server);
    ASSERT_TRUE(connection.handshake());
    EXPECT_EQ(SSL_get_verify_result(connection.client), X509_V_OK);
    EXPECT_NE(SSL_get0_peer_certificate(connection.client), nullptr);
    const std::vector<std::string> lines = log.lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.rfind("OpenSSL: CONNECT LOOP / ", 0) == 0; }));
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const std::string& line) { return contains(line, " HANDSHAKE_DONE / "); }));
  }

  // A client that trusts another root refuses the server.
  ContextHolder server = makeServer(ZEN_PROTOCOL_TLS);
  ContextHolder stranger = makeClient(ZEN_PROTOCOL_TLS, otherCaFile());
  Connection refused(*stranger, *server);
  EXPECT_FALSE(refused.handshake());
  EXPECT_EQ(SSL_get_verify_result(refused.client), X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);
}

TEST(ZenSSLContext, ServerWithTrustedRootsRequiresAClientCertificate) {
  ContextHolder server = makeServer(ZEN_PROTOCOL_TLS);
  server->loadCAFile(caFile());

  ContextHolder anonymous = makeClient(ZEN_PROTOCOL_TLS, caFile());
  Connection refused(*anonymous, *server);
  EXPECT_FALSE(refused.handshake());

  // The client's identity from memory.
  pki::Certificate certificate;
  certificate.load(clientFiles().certificate.string());
  ZenRSAKey key;
  key.load(clientFiles().key.string());
  ContextHolder identified = makeClient(ZEN_PROTOCOL_TLS, caFile());
  identified->useCertificate(certificate, key);
  Connection accepted(*identified, *server);
  ASSERT_TRUE(accepted.handshake());
  EXPECT_EQ(SSL_get_verify_result(accepted.server), X509_V_OK);
  EXPECT_NE(SSL_get0_peer_certificate(accepted.server), nullptr);
}

TEST(ZenSSLContext, DtlsHandshakeExchangesCookiesAndAgreesOnSrtp) {
  LogCapture log(true);
  ContextHolder server = makeServer(ZEN_PROTOCOL_DTLS);
  ContextHolder client = makeClient(ZEN_PROTOCOL_DTLS, caFile());
  Connection connection(*client, *server);
  SSL_set_options(connection.server, SSL_OP_COOKIE_EXCHANGE);
  ZenSSLContext::setCookiePeer(connection.server, peer(ZenInet(0x7F000001), 40000, false));
  ASSERT_TRUE(connection.handshake());

  EXPECT_EQ(SSL_version(connection.client), DTLS1_2_VERSION);
  EXPECT_EQ(SSL_get_verify_result(connection.client), X509_V_OK);
  for (SSL* side : {connection.client, connection.server}) {
    const SRTP_PROTECTION_PROFILE* profile = SSL_get_selected_srtp_profile(side);
    ASSERT_NE(profile, nullptr);
    EXPECT_STREQ(profile->name, "SRTP_AES128_CM_SHA1_80");
  }

  EXPECT_TRUE(log.contains("Cookie address: 127.0.0.1:40000"));
  EXPECT_TRUE(log.contains("Cookie valid? yes"));
  const std::vector<std::string> lines = log.lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.rfind("Generated cookie: ", 0) == 0; }));
  // The secret itself is never logged.
  for (const std::string& line : lines) EXPECT_FALSE(contains(line, "secret:")) << line;
}

TEST(ZenSSLContext, DtlsServerWithoutCookiePeerFailsItsHandshake) {
  LogCapture log;
  ContextHolder server = makeServer(ZEN_PROTOCOL_DTLS);
  ContextHolder client = makeClient(ZEN_PROTOCOL_DTLS, caFile());
  Connection connection(*client, *server);
  SSL_set_options(connection.server, SSL_OP_COOKIE_EXCHANGE);
  EXPECT_FALSE(connection.handshake());
  EXPECT_TRUE(log.contains("Unable to generate cookie"));
}

TEST(ZenSSLContext, CookieVerifiesForTheSameAddressAndPortOnly) {
  ContextHolder context = makeContext(ZEN_PROTOCOL_DTLS);
  const ZenInet here(0x7F000001);
  const ZenInet there(0x0A000001);
  const ZenInet here6(v6("2001:db8::1"));
  const ZenInet there6(v6("2001:db8::2"));

  const struct {
    ZenSSLCookiePeer generatedFor;
    ZenSSLCookiePeer verifiedFor;
    int valid;
  } cases[] = {
      {peer(here, 5000, false), peer(here, 5000, false), 1},
      {peer(here, 5000, false), peer(here, 5001, false), 0},
      {peer(here, 5000, false), peer(there, 5000, false), 0},
      {peer(here6, 5000, true), peer(here6, 5000, true), 1},
      {peer(here6, 5000, true), peer(here6, 5001, true), 0},
      {peer(here6, 5000, true), peer(there6, 5000, true), 0},
      // Same address and port seen through sockets of the other family.
      {peer(here, 5000, false), peer(here, 5000, true), 0},
  };
  for (const auto& row : cases) {
    auto generator = sslFor(*context, row.generatedFor);
    auto verifier = sslFor(*context, row.verifiedFor);
    unsigned char cookie[256];
    unsigned int length = 0;
    ASSERT_EQ(ZemSSLContextGenerateCookie(generator.get(), cookie, &length), 1);
    ASSERT_EQ(length, 20u);
    EXPECT_EQ(ZemSSLContextVerifyCookie(verifier.get(), cookie, length), row.valid)
        << row.verifiedFor.address.toString() << ":" << row.verifiedFor.port;
    EXPECT_EQ(ZemSSLContextVerifyCookie(generator.get(), cookie, length - 1), 0);
  }

  // A second peer attached to the same object replaces the first.
  auto ssl = sslFor(*context, peer(here, 1, false));
  unsigned char cookie[256];
  unsigned int length = 0;
  ASSERT_EQ(ZemSSLContextGenerateCookie(ssl.get(), cookie, &length), 1);
  ZenSSLContext::setCookiePeer(ssl.get(), peer(here, 2, false));
  EXPECT_EQ(ZemSSLContextVerifyCookie(ssl.get(), cookie, length), 0);
}

TEST(ZenSSLContext, CookieInputIsSixBytesOnIPv4SocketsAndEighteenOnIPv6Sockets) {
  const uint16_t port = 0x1234;
  std::array<unsigned char, 2> portBytes;
  std::memcpy(portBytes.data(), &port, sizeof port);

  const struct {
    ZenInet address;
    bool ipv6Socket;
    std::vector<unsigned char> addressBytes;
  } cases[] = {
      {ZenInet(0x7F000001), false, {127, 0, 0, 1}},
      {ZenInet(0xC0A80102), false, {192, 168, 1, 2}},
      {ZenInet(v6("2001:db8::7")), true, {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7}},
      // An IPv4 peer on an IPv6 socket is hashed with 16 address bytes: its IPv6 twin, else "no address".
      {ZenInet(0x7F000001), true, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {ZenInet(0xC0A80102), true, std::vector<unsigned char>(16, 0xFF)},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.address.toString());
    std::array<unsigned char, 18> input{};
    const size_t length = peer(row.address, port, row.ipv6Socket).cookieInput(input);
    ASSERT_EQ(length, row.ipv6Socket ? 18u : 6u);
    EXPECT_EQ(std::vector<unsigned char>(input.begin(), input.begin() + 2),
              std::vector<unsigned char>(portBytes.begin(), portBytes.end()));
    EXPECT_EQ(std::vector<unsigned char>(input.begin() + 2, input.begin() + length), row.addressBytes);
  }
}

// In a process that never made a cookie, verification finds no secret; the first generation makes it and
// logs only that it did.
bool verifyBeforeAnyGenerationIsInvalid() {
  LogCapture log(true);
  ContextHolder context = makeContext(ZEN_PROTOCOL_DTLS);
  auto ssl = sslFor(*context, peer(ZenInet(0x7F000001), 5000, false));
  const unsigned char forged[20] = {};
  if (ZemSSLContextVerifyCookie(ssl.get(), forged, sizeof forged) != 0) return false;
  if (!log.contains("Cookie not generated")) return false;

  unsigned char cookie[256];
  unsigned int length = 0;
  if (ZemSSLContextGenerateCookie(ssl.get(), cookie, &length) != 1) return false;
  for (const std::string& line : log.lines())
    if (contains(line, "secret") && line != "Cookie secret made") return false;
  return log.contains("Cookie secret made") && ZemSSLContextVerifyCookie(ssl.get(), cookie, length) == 1;
}

TEST(ZenSSLContextDeathTest, VerifyingBeforeAnyCookieWasMadeIsInvalid) {
  // A fresh process: the secret is process-wide and other tests may have made it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(verifyBeforeAnyGenerationIsInvalid() ? 0 : 1), testing::ExitedWithCode(0), "");
}

TEST(ZenSSLContext, InfoCallbackLogsAlertsErrorsAndSteps) {
  ContextHolder context = makeContext(ZEN_PROTOCOL_TLS);
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context->getContext()), &SSL_free);
  const std::string state =
      std::string(SSL_state_string_long(ssl.get())) + " - " + SSL_state_string(ssl.get());
  {
    LogCapture log(false);
    ZenSSLContextInfoCallback(ssl.get(), SSL_CB_READ_ALERT, (SSL3_AL_FATAL << 8) | SSL_AD_HANDSHAKE_FAILURE);
    ZenSSLContextInfoCallback(ssl.get(), SSL_CB_CONNECT_EXIT, 0);
    ZenSSLContextInfoCallback(ssl.get(), SSL_CB_CONNECT_LOOP, 1);  // debug: not logged at this mask
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"OpenSSL: READ ALERT / Alert fatal - handshake failure",
                                                     "ZenSSLInfoCallback: error occured"}));
  }
  LogCapture log(true);
  ZenSSLContextInfoCallback(ssl.get(), SSL_ST_ACCEPT | SSL_CB_LOOP | SSL_CB_WRITE | SSL_CB_HANDSHAKE_START, 1);
  ZenSSLContextInfoCallback(ssl.get(), SSL_CB_HANDSHAKE_DONE | SSL_CB_EXIT, -1);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"OpenSSL: ACCEPT LOOP WRITE HANDSHAKE_START / " + state,
                                                   "OpenSSL: EXIT HANDSHAKE_DONE / " + state}));
}

// A connection anyone can open (a DTLS socket's peer) logs the library's lines by the drop counter's rule: each text
// once at first, then as a count naming the last peer; the steps only when the log takes debug lines.
TEST(ZenSSLContext, InfoCallbackOfAConnectionWithACounterLogsSummaries) {
  ScopedFakeClock clock;
  ContextHolder context = makeContext(ZEN_PROTOCOL_DTLS);
  const auto makeSSL = [&] {
    return std::unique_ptr<SSL, decltype(&SSL_free)>(SSL_new(context->getContext()), &SSL_free);
  };
  const int alert = (SSL3_AL_FATAL << 8) | SSL_AD_ILLEGAL_PARAMETER;
  LogCapture log(false);
  {
    ZenDropCounter lines;
    for (int peer = 0; peer < 3; ++peer) {
      auto ssl = makeSSL();
      ZenSSLContext::setInfoLines(ssl.get(), lines, "127.0.0.1:" + std::to_string(4000 + peer));
      ZenSSLContextInfoCallback(ssl.get(), SSL_CB_WRITE_ALERT, alert);
      ZenSSLContextInfoCallback(ssl.get(), SSL_CB_ACCEPT_EXIT, 0);
      ZenSSLContextInfoCallback(ssl.get(), SSL_CB_ACCEPT_LOOP, 1);
    }
    EXPECT_EQ(lines.total("OpenSSL: WRITE ALERT / Alert fatal - illegal parameter"), 3u);
    EXPECT_EQ(lines.total("ZenSSLInfoCallback: error occured"), 3u);
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"OpenSSL: WRITE ALERT / Alert fatal - illegal parameter (peer 127.0.0.1:4000)",
                                        "ZenSSLInfoCallback: error occured (peer 127.0.0.1:4000)"}));
    clock->advance(ZenDropCounter::kInterval);
    lines.reportDue();
  }
  EXPECT_EQ(
      log.lines(),
      (std::vector<std::string>{
          "OpenSSL: WRITE ALERT / Alert fatal - illegal parameter (peer 127.0.0.1:4000)",
          "ZenSSLInfoCallback: error occured (peer 127.0.0.1:4000)",
          "OpenSSL: WRITE ALERT / Alert fatal - illegal parameter (peer 127.0.0.1:4002) (and 1 more since the last "
          "report)",
          "ZenSSLInfoCallback: error occured (peer 127.0.0.1:4002) (and 1 more since the last report)"}));

  LogCapture debugLog(true);
  ZenDropCounter lines;
  auto ssl = makeSSL();
  ZenSSLContext::setInfoLines(ssl.get(), lines, "127.0.0.1:4000");
  ZenSSLContextInfoCallback(ssl.get(), SSL_CB_ACCEPT_LOOP, 1);
  ZenSSLContextInfoCallback(ssl.get(), SSL_CB_ACCEPT_LOOP, 1);
  const std::string state = std::string(SSL_state_string_long(ssl.get())) + " - " + SSL_state_string(ssl.get());
  EXPECT_EQ(debugLog.lines(), (std::vector<std::string>{"OpenSSL: ACCEPT LOOP / " + state + " (peer 127.0.0.1:4000)"}));
  EXPECT_EQ(lines.total(("OpenSSL: ACCEPT LOOP / " + state).c_str()), 2u);
}

TEST(ZenSSLContext, DefaultContextIsCountedAndReplacedAfterDeletion) {
  EXPECT_EQ(ZenSSLContext::getDefault(false), nullptr);
  ZenSSLContext* first = ZenSSLContext::getDefault(true);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->getRefCount(), 2);
  EXPECT_EQ(ZenSSLContext::getDefault(true), first);
  EXPECT_EQ(first->getRefCount(), 3);
  EXPECT_EQ(ZenSSLContext::getDefault(false), first);
  EXPECT_EQ(first->getRefCount(), 4);

  // Releasing every reference, the default's own included, deletes it.
  for (int i = 0; i < 3; ++i) first->release();
  EXPECT_EQ(first->getRefCount(), 1);
  first->release();
  EXPECT_EQ(ZenSSLContext::getDefault(false), nullptr);

  ZenSSLContext* second = ZenSSLContext::getDefault(true);
  EXPECT_EQ(second->getRefCount(), 2);
  second->retain();
  ZenSSLContext::destroyDefault();  // whatever its count
  EXPECT_EQ(ZenSSLContext::getDefault(false), nullptr);
  ZenSSLContext::destroyDefault();  // none: nothing to do
}

TEST(ZenSSLContext, DefaultContextNegotiatesTlsAndVerifiesWithTheSystemsRoots) {
  ContextHolder client(ZenSSLContext::getDefault(true));
  SSL_CTX* ctx = client->getContext();
  EXPECT_EQ(SSL_CTX_get_ssl_method(ctx), TLS_method());
  EXPECT_TRUE(client->verifiesPeer());
  EXPECT_EQ(SSL_CTX_get_verify_mode(ctx), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT);

  // It gets as far as checking the server, whose test root the system does not trust.
  ContextHolder server = makeServer(ZEN_PROTOCOL_TLS);
  Connection connection(*client, *server);
  EXPECT_FALSE(connection.handshake());
  EXPECT_EQ(SSL_get_verify_result(connection.client), X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);
  client.reset();
  ZenSSLContext::destroyDefault();
}

}  // namespace
