// The test PKI that TLS and DTLS tests build on: its leaves must verify for the loopback names.
#include "TestPki.h"

#include "Certificate.h"
#include "TestSupport.h"
#include "ZenRSAKey.h"

#include <gtest/gtest.h>

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <filesystem>
#include <memory>

namespace {

using testing_support::TestCredential;
using testing_support::TestPki;

class TestPkiTest : public testing::Test {
 protected:
  // The CA has to exist first, as it signs the leaf.
  static void SetUpTestSuite() {
    ca = new TestCredential(TestPki::makeCa("Test Root"));
    leaf = new TestCredential(TestPki::makeLeaf(*ca, "localhost"));
  }
  static void TearDownTestSuite() {
    delete leaf;
    delete ca;
    leaf = nullptr;
    ca = nullptr;
  }

  // Verifies the leaf's chain to the CA for a purpose, optionally for a host name.
  static int verify(int purpose, const char* host = nullptr) {
    std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), X509_STORE_free);
    // The store takes a reference of its own, so freeing it leaves the suite's CA certificate
    // alive.
    X509_STORE_add_cert(store.get(), ca->certificate());
    // Declared after the store so that it is destroyed before it, because the context uses the
    // store.
    std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> context(X509_STORE_CTX_new(), X509_STORE_CTX_free);
    X509_STORE_CTX_init(context.get(), store.get(), leaf->certificate(), nullptr);
    X509_STORE_CTX_set_purpose(context.get(), purpose);
    // The parameters stay owned by the context. Length 0 means that the name ends at its zero
    // byte; without a host, no name is checked.
    if (host) X509_VERIFY_PARAM_set1_host(X509_STORE_CTX_get0_param(context.get()), host, 0);
    return X509_verify_cert(context.get());
  }

  static TestCredential* ca;
  static TestCredential* leaf;
};

TestCredential* TestPkiTest::ca = nullptr;
TestCredential* TestPkiTest::leaf = nullptr;

}  // namespace

TEST_F(TestPkiTest, LeafVerifiesForServersAndClientsOnLoopback) {
  EXPECT_EQ(verify(X509_PURPOSE_SSL_SERVER, "localhost"), 1);
  EXPECT_EQ(verify(X509_PURPOSE_SSL_CLIENT), 1);
  // The chain is the same as in the first check, so the host name alone makes this one fail.
  EXPECT_EQ(verify(X509_PURPOSE_SSL_SERVER, "example.org"), 0);
  // Compares the address with those listed in the certificate, without looking at the chain.
  EXPECT_EQ(X509_check_ip_asc(leaf->certificate(), "127.0.0.1", 0), 1);
  EXPECT_EQ(X509_check_ip_asc(leaf->certificate(), "::1", 0), 1);
  EXPECT_EQ(X509_check_ip_asc(leaf->certificate(), "127.0.0.2", 0), 0);
  EXPECT_EQ(X509_check_ca(leaf->certificate()), 0);
  EXPECT_EQ(X509_check_ca(ca->certificate()), 1);
}

TEST_F(TestPkiTest, CredentialsSuitTheDefaultSecurityLevel) {
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
  // Level 2 asks for at least 112 bits of security, such as RSA with 2048 bits. Under a lower
  // level the calls below would accept weaker keys and prove less.
  ASSERT_GE(SSL_CTX_get_security_level(context.get()), 2);
  EXPECT_EQ(SSL_CTX_use_certificate(context.get(), leaf->certificate()), 1);
  // The certificate goes in first, so the key is matched against it here already.
  EXPECT_EQ(SSL_CTX_use_PrivateKey(context.get(), leaf->key()), 1);
  EXPECT_EQ(SSL_CTX_check_private_key(context.get()), 1);
}

TEST_F(TestPkiTest, WritesPemFilesThatTheLibraryLoads) {
  testing_support::TemporaryDirectory folder;
  const testing_support::TestCredentialFiles files = leaf->writeTo(folder.path(), "server");
  EXPECT_EQ(files.certificate, folder.path() / "server.crt");
  // An exact comparison: the owner may read and write the key file, and any further permission
  // fails the test.
  EXPECT_EQ(std::filesystem::status(files.key).permissions(), std::filesystem::perms(0600));
  EXPECT_EQ(testing_support::readFile(files.certificate), leaf->certificatePem());
  EXPECT_EQ(testing_support::readFile(files.key), leaf->keyPem());

  pki::Certificate certificate;
  certificate.load(files.certificate.string());
  EXPECT_EQ(X509_cmp(certificate.getX509(), leaf->certificate()), 0);
  ZenRSAKey key;
  key.load(files.key.string());
  // The key went through PEM and a file, so it is compared by value with the one in memory.
  EXPECT_EQ(EVP_PKEY_eq(key.getKey(), leaf->key()), 1);
}
