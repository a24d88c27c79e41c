/*
 * Checks certificates, subject names and certificate requests against real OpenSSL objects, with
 * one CA and one 2048-bit client key shared by the whole suite. Most certificate tests turn the
 * CA's certificate into PEM or DER, pass it through a buffer or a file in the test's own folder,
 * and compare the outcome with the original. The request tests sign with the client key, and the
 * last test goes the whole way from request to signed certificate to file and back. Failure tests
 * look at the state the object is left in as well as at the exception.
 */
#include "Certificate.h"
#include "CertificateRequest.h"
#include "SubjectName.h"

#include "TestPki.h"
#include "TestSupport.h"
#include "ZenException.h"
#include "ZenRSAKey.h"
#include "ZenSocketException.h"

#include <gtest/gtest.h>

#include <openssl/obj_mac.h>
#include <openssl/x509.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using testing_support::TestCredential;
using testing_support::TestPki;

std::string derOf(X509* certificate) {
  unsigned char* der = nullptr;
  // Given a null output pointer, i2d_X509 allocates the buffer itself, so the bytes are copied out
  // and the buffer goes back through OPENSSL_free.
  const int length = i2d_X509(certificate, &der);
  std::string bytes(reinterpret_cast<char*>(der), static_cast<size_t>(length));
  OPENSSL_free(der);
  return bytes;
}

// The order of the calls matters: SubjectNameAddsEntriesInCallOrder expects the entries in just
// this order and looks for the address at index 6.
void fillSubject(pki::SubjectName& subject) {
  subject.setCommonName("John Doe");
  subject.setCountry("FR");
  subject.setLocality("Paris");
  subject.setState("IDF");
  subject.setOrganization("Clinic");
  subject.setOrganizationalUnit("Care");
  subject.setEmail("john.doe@example.org");
}

std::string oneLine(X509_NAME* name) {
  char text[512];
  // X509_NAME_oneline fills the given buffer and returns it, so nothing has to be freed; a name
  // longer than the buffer would come out cut.
  return X509_NAME_oneline(name, text, sizeof text);
}

// A test CA and a client key, made once for the test program.
class CertificateTest : public testing::Test {
 protected:
  // Generating RSA keys is slow, hence once per suite. The tests must leave both objects
  // unchanged, as a change would carry over into the tests that run later.
  static void SetUpTestSuite() {
    ca = new TestCredential(TestPki::makeCa("Test Root"));
    clientKey = new ZenRSAKey();
    clientKey->generate(2048);
  }
  static void TearDownTestSuite() {
    delete ca;
    delete clientKey;
    ca = nullptr;
    clientKey = nullptr;
  }
  // OpenSSL's error queue belongs to the thread and outlives a test, so the entries that expected
  // failures leave behind must not reach the next one.
  void TearDown() override { clearSSLErrors(); }

  std::string path(const std::string& name) const { return (folder.path() / name).string(); }

  static std::string caPem() { return ca->certificatePem(); }
  static std::string caDer() { return derOf(ca->certificate()); }
  static std::vector<unsigned char> caDerBytes() {
    const std::string der = caDer();
    return std::vector<unsigned char>(der.begin(), der.end());
  }

  static TestCredential* ca;
  static ZenRSAKey* clientKey;
  // Not static, unlike the credentials: googletest makes a new fixture object per test, so files
  // of the same name in two tests never meet.
  testing_support::TemporaryDirectory folder;
};

TestCredential* CertificateTest::ca = nullptr;
ZenRSAKey* CertificateTest::clientKey = nullptr;

}  // namespace

TEST_F(CertificateTest, NewCertificateIsAnEmptyVersion3Certificate) {
  pki::Certificate certificate;
  EXPECT_TRUE(certificate.isValid());
  // X.509 counts versions from zero, so 2 stands for version 3.
  EXPECT_EQ(X509_get_version(certificate.getX509()), 2);
  EXPECT_EQ(certificate.getDerSize(), 0u);
  EXPECT_THROW(certificate.toDer(), ZenSSLSocketException);
  EXPECT_THROW(certificate.getPublicKey(), ZenSSLSocketException);
}

TEST_F(CertificateTest, LoadsPemThenDer) {
  struct Case {
    const char* name;
    std::string content;
  };
  // The last case shows that a second certificate after the first does not make the load fail.
  const Case cases[] = {
      {"ca.pem", caPem()},
      {"ca.der", caDer()},
      {"two.pem", caPem() + caPem()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::writeFile(path(c.name), c.content);
    pki::Certificate certificate;
    certificate.load(path(c.name));
    EXPECT_EQ(X509_cmp(certificate.getX509(), ca->certificate()), 0);
  }
}

TEST_F(CertificateTest, UnreadableFilesFailAndKeepTheCertificate) {
  pki::Certificate certificate;
  testing_support::writeFile(path("ca.pem"), caPem());
  certificate.load(path("ca.pem"));

  const std::string pem = caPem();
  const std::string der = caDer();
  // In turn: an empty file, text that is neither format, a PEM block without its end, and DER
  // whose outer length promises more bytes than follow.
  for (const std::string& content :
       {std::string(), std::string("garbage\n"), pem.substr(0, pem.size() / 2), der.substr(0, der.size() / 2)}) {
    testing_support::writeFile(path("bad.crt"), content);
    EXPECT_THROW(certificate.load(path("bad.crt")), ZenSSLSocketException) << content.size();
    // A failed load must leave the earlier certificate in place, which is why one good load before
    // the loop serves all rounds.
    EXPECT_EQ(X509_cmp(certificate.getX509(), ca->certificate()), 0);
  }

  try {
    certificate.load(path("missing.crt"));
    FAIL() << "loaded a missing file";
  } catch (const ZenException& error) {
    // The right side is a std::string, so this compares the text and not two pointers.
    EXPECT_EQ(error.what(), "Unable to load certificate: " + path("missing.crt"));
  }
}

TEST_F(CertificateTest, SavesPemOrDerReplacingOrAppending) {
  pki::Certificate certificate;
  const std::vector<unsigned char> der = caDerBytes();
  certificate.fromDer(der.data(), der.size());

  const std::string file = path("AppCert.crt");
  testing_support::writeFile(file, "old content\n");
  // The second argument chooses PEM over DER, the third appends instead of replacing. Each save
  // works on what the one before left: the third has to drop two PEM copies, and the fourth adds
  // to a single DER copy.
  certificate.save(file, true, false);
  EXPECT_EQ(testing_support::readFile(file), caPem());
  certificate.save(file, true, true);
  EXPECT_EQ(testing_support::readFile(file), caPem() + caPem());
  certificate.save(file, false, false);
  EXPECT_EQ(testing_support::readFile(file), caDer());
  certificate.save(file, false, true);
  EXPECT_EQ(testing_support::readFile(file), caDer() + caDer());
}

TEST_F(CertificateTest, SaveFailuresAreReported) {
  pki::Certificate certificate;
  const std::vector<unsigned char> der = caDerBytes();
  certificate.fromDer(der.data(), der.size());

  const std::string noFolder = path("no-folder/AppCert.crt");
  try {
    certificate.save(noFolder, true, false);
    FAIL() << "saved into a missing folder";
  } catch (const std::runtime_error& error) {
    // A file that cannot be opened is reported with the path first, unlike the failed write below,
    // whose message starts with the action.
    EXPECT_EQ(error.what(), noFolder + " : Cannot create/open file");
  }

  // A device that is always full: opening works, the bytes never arrive.
  for (const bool pem : {true, false}) {
    try {
      certificate.save("/dev/full", pem, false);
      ADD_FAILURE() << "saved to a full device, pem " << pem;
    } catch (const ZenException& error) {
      // Searching backwards from position 0 can match only at the start, so this tests for a
      // prefix and leaves the rest of the message free.
      EXPECT_EQ(std::string(error.what()).rfind("Unable to save certificate: /dev/full", 0), 0u) << error.what();
    }
  }
}

TEST_F(CertificateTest, DerRoundTripAndPublicKey) {
  const std::vector<unsigned char> der = caDerBytes();
  pki::Certificate certificate;
  certificate.fromDer(der.data(), der.size());
  EXPECT_EQ(certificate.getDerSize(), der.size());
  EXPECT_EQ(certificate.toDer(), der);

  std::unique_ptr<ZenRSAKey> publicKey = certificate.getPublicKey();
  // EVP_PKEY_eq compares only the public parts, so a public key equals the CA's full key; that the
  // private part is absent needs the separate check below.
  EXPECT_EQ(EVP_PKEY_eq(publicKey->getKey(), ca->key()), 1);
  EXPECT_FALSE(publicKey->hasPrivateKey());
  EXPECT_TRUE(publicKey->check());

  const std::vector<unsigned char> cut(der.begin(), der.begin() + 100);
  // Unlike a failed load, a failed fromDer gives up the certificate held before: the object turns
  // invalid, its size becomes 0, and both toDer and getPublicKey throw.
  EXPECT_THROW(certificate.fromDer(cut.data(), cut.size()), ZenSSLSocketException);
  EXPECT_FALSE(certificate.isValid());
  EXPECT_EQ(certificate.getDerSize(), 0u);
  EXPECT_THROW(certificate.toDer(), ZenSSLSocketException);
  EXPECT_THROW(certificate.getPublicKey(), ZenSSLSocketException);
  EXPECT_THROW(certificate.fromDer(nullptr, 0), ZenSSLSocketException);
}

TEST_F(CertificateTest, SubjectNameAddsEntriesInCallOrder) {
  pki::SubjectName subject;
  fillSubject(subject);
  subject.setOrganizationalUnit("Night shift");
  EXPECT_EQ(oneLine(subject.getName()),
            "/CN=John Doe/C=FR/L=Paris/ST=IDF/O=Clinic/OU=Care/emailAddress=john.doe@example.org/OU=Night shift");
  // Setting the unit again adds an entry instead of replacing the first one: seven from
  // fillSubject and one more make 8.
  EXPECT_EQ(X509_NAME_entry_count(subject.getName()), 8);
  // The string type follows the characters: printable, or IA5 for the "@" of an address.
  EXPECT_EQ(ASN1_STRING_type(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject.getName(), 0))),
            V_ASN1_PRINTABLESTRING);
  EXPECT_EQ(ASN1_STRING_type(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject.getName(), 6))), V_ASN1_IA5STRING);
}

TEST_F(CertificateTest, RequestIsSignedWithTheSelectedDigest) {
  struct Case {
    int digestNid;
    int signatureNid;
  };
  const Case cases[] = {
      {5, NID_sha256WithRSAEncryption},  // RC4 names no digest: OpenSSL's default for RSA
      {NID_sha1, NID_sha1WithRSAEncryption},
      {NID_sha256, NID_sha256WithRSAEncryption},
      {NID_sha512, NID_sha512WithRSAEncryption},
  };
  pki::SubjectName subject;
  fillSubject(subject);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.digestNid);
    pki::CertificateRequest request(*clientKey, subject, c.digestNid);
    X509_REQ* built = request.getRequest();
    EXPECT_EQ(X509_REQ_get_signature_nid(built), c.signatureNid);
    // PKCS #10 has a single version, encoded as 0.
    EXPECT_EQ(X509_REQ_get_version(built), 0);
    EXPECT_EQ(X509_NAME_cmp(X509_REQ_get_subject_name(built), subject.getName()), 0);
    EXPECT_EQ(X509_REQ_get_attr_count(built), 0);

    std::unique_ptr<ZenRSAKey> publicKey = request.getPublicKey();
    EXPECT_EQ(EVP_PKEY_eq(publicKey->getKey(), clientKey->getKey()), 1);
    EXPECT_FALSE(publicKey->hasPrivateKey());
    // The request carries its own public key, so verifying with that key proves that the matching
    // private key signed it.
    EXPECT_EQ(X509_REQ_verify(built, publicKey->getKey()), 1);
  }
}

TEST_F(CertificateTest, RequestNeedsAPrivateKeyAndADigest) {
  pki::SubjectName subject;
  fillSubject(subject);

  std::unique_ptr<ZenRSAKey> publicOnly;
  {
    // The key taken here is used after the block has destroyed its request, so it must not depend
    // on the request's lifetime.
    pki::CertificateRequest request(*clientKey, subject, 5);
    publicOnly = request.getPublicKey();
  }
  ZenRSAKey empty;
  // Two ways to lack a private part, a key with only its public half and one never generated or
  // loaded, must end in the same message.
  for (const ZenRSAKey* key : {publicOnly.get(), &empty}) {
    try {
      pki::CertificateRequest request(*key, subject, 5);
      ADD_FAILURE() << "signed without a private key";
    } catch (const ZenException& error) {
      EXPECT_STREQ(error.what(), "Unable to sign a certificate request: the key has no private part");
    }
  }
  // NID 0 selects the null digest, with which nothing can be signed.
  EXPECT_THROW(pki::CertificateRequest(*clientKey, subject, 0), ZenSSLSocketException);
}

TEST_F(CertificateTest, RequestDerRoundTrip) {
  pki::SubjectName subject;
  subject.setCommonName("first");
  pki::CertificateRequest request(*clientKey, subject, 5);
  const std::vector<unsigned char> der = request.toDer();
  EXPECT_EQ(der.size(), request.getDerSize());

  pki::SubjectName otherSubject;
  otherSubject.setCommonName("second");
  // Subject and digest both differ from the first request, so equal bytes after fromDer show that
  // nothing of the copy's own content survived.
  pki::CertificateRequest copy(*clientKey, otherSubject, NID_sha512);
  copy.fromDer(der.data(), der.size());
  EXPECT_EQ(copy.toDer(), der);

  // Unreadable bytes leave no request, without an exception.
  copy.fromDer(der.data(), der.size() - 1);
  EXPECT_FALSE(copy.isValid());
  EXPECT_EQ(copy.getDerSize(), 0u);
  EXPECT_THROW(copy.toDer(), ZenSSLSocketException);
  EXPECT_THROW(copy.getPublicKey(), ZenSSLSocketException);
}

TEST_F(CertificateTest, SignedRequestComesBackAsTheClientCertificate) {
  pki::SubjectName subject;
  fillSubject(subject);
  pki::CertificateRequest request(*clientKey, subject, 5);
  const std::vector<unsigned char> requestDer = request.toDer();

  // The signer's side: the request arrives as DER bytes and leaves as a DER certificate.
  const unsigned char* cursor = requestDer.data();
  // d2i_X509_REQ moves the pointer it is given past the bytes it has read, hence a cursor apart
  // from the vector.
  std::unique_ptr<X509_REQ, decltype(&X509_REQ_free)> received(
      d2i_X509_REQ(nullptr, &cursor, static_cast<long>(requestDer.size())), X509_REQ_free);
  ASSERT_TRUE(received);
  std::shared_ptr<X509> signedCertificate = TestPki::signRequest(*ca, received.get());
  const std::string signedDer = derOf(signedCertificate.get());

  pki::Certificate certificate;
  certificate.fromDer(reinterpret_cast<const unsigned char*>(signedDer.data()), signedDer.size());
  const std::string file = path("AppCert.crt");
  certificate.save(file, true, false);

  pki::Certificate loaded;
  loaded.load(file);
  X509* x509 = loaded.getX509();
  EXPECT_EQ(derOf(x509), signedDer);
  // This checks only the signature against the CA's key, not dates or a chain. The next check ties
  // the certificate to the client's private key, which never left this side.
  EXPECT_EQ(X509_verify(x509, ca->key()), 1);
  EXPECT_EQ(X509_check_private_key(x509, clientKey->getKey()), 1);
  EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(x509), subject.getName()), 0);
  EXPECT_EQ(EVP_PKEY_eq(loaded.getPublicKey()->getKey(), clientKey->getKey()), 1);
}
