/*
 * Checks how Generate() gets the client's RSA key and the certificate that the session server
 * signs for it, and how both are kept as files. What lies in the folder decides the path: with
 * nothing there a key is made and signed for, a key alone is kept and just its certificate
 * requested, and with both the files are loaded without a request. The tests place the files, log
 * in, call Generate(), then compare the files, the session system's copies and the number of
 * signing requests.
 */
#include "Certificate.h"
#include "LogCapture.h"
#include "QZCallException.h"
#include "SessionGlueFixture.h"
#include "ZenRSAKey.h"
#include "ZenSSLContext.h"

#include <gtest/gtest.h>

#include <openssl/objects.h>
#include <openssl/x509.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace {

using testing_support::FakeCall;
using testing_support::FakeReply;
using testing_support::LogCapture;
using testing_support::readFile;
using testing_support::writeFile;

// One key for the cases that start from a key file: generating one per case would only cost time.
const std::string& sharedKeyPem() {
  // Made on the first call and kept until the program ends, so the returned reference stays good.
  // The key goes through a file to get its PEM text, and the scratch folder disappears when the
  // lambda returns.
  static const std::string pem = [] {
    testing_support::TemporaryDirectory scratch;
    ZenRSAKey key;
    key.generate(2048);
    key.save((scratch.path() / "key.pem").string(), true, false);
    return readFile(scratch.path() / "key.pem");
  }();
  return pem;
}

// Keeps the order of the certificate, so comparing the lists checks the order of the entries too.
std::vector<std::pair<int, std::string>> subjectEntries(X509* certificate) {
  std::vector<std::pair<int, std::string>> entries;
  X509_NAME* name = X509_get_subject_name(certificate);
  for (int index = 0; index < X509_NAME_entry_count(name); ++index) {
    X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, index);
    // The text comes with its length and need not end in a null byte, hence the explicit size.
    const ASN1_STRING* data = X509_NAME_ENTRY_get_data(entry);
    entries.emplace_back(OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry)),
                         std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(data)),
                                     static_cast<size_t>(ASN1_STRING_length(data))));
  }
  return entries;
}

class VisioClientCertificateTest : public SessionGlueTest {
 protected:
  // Logged in as the account's login, without the glue's own steps.
  void logIn(const std::string& login = "alice") {
    // The double's account takes the login first, so that it is the one accepted below.
    testing_support::FakeAccount account = server.account();
    account.login = login;
    server.setAccount(account);
    // Only the first call opens the link; a test that logs in again under another name reuses it.
    if (!system->isRunning()) {
      ZenSSLContext* context = server.makeClientContext();
      system->Initialize(ZenInet(std::string("127.0.0.1")), server.port(), 2, context);
      context->release();
      ASSERT_TRUE(system->start());
    }
    system->Connect(login, account.password);
  }

  // A running total for the test, so a second Generate() that asks nothing leaves it unchanged.
  size_t signingCalls() const {
    size_t count = 0;
    for (const FakeCall& call : server.calls()) count += call.code == QZSystem::kSignCertificateCall ? 1 : 0;
    return count;
  }

  std::string keyPath() const { return path("AppKey.pem"); }
  std::string certificatePath() const { return path("AppCert.crt"); }
};

TEST_F(VisioClientCertificateTest, WithoutFilesAKeyIsMadeAndTheServerSignsItsCertificate) {
  logIn();
  ASSERT_TRUE(core->Generate());
  EXPECT_EQ(signingCalls(), 1u);

  ZenRSAKey key;
  // Read back from the file, so the checks cover what was saved and not just what is in memory.
  key.load(keyPath());
  EXPECT_TRUE(key.hasPrivateKey());
  EXPECT_EQ(EVP_PKEY_get_bits(key.getKey()), 2048);
  // Readable and writable by the owner alone, 0600; the mask leaves out bits beyond the nine
  // ordinary ones.
  EXPECT_EQ(std::filesystem::status(keyPath()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  pki::Certificate certificate;
  certificate.load(certificatePath());
  // The first check proves that the server's CA signed the certificate, the second that it carries
  // the public half of the saved key.
  EXPECT_EQ(X509_verify(certificate.getX509(), server.ca().key()), 1);
  EXPECT_EQ(X509_check_private_key(certificate.getX509(), key.getKey()), 1);
  // The session system holds what the files hold.
  EXPECT_EQ(system->GetCertificate().toDer(), certificate.toDer());
  EXPECT_EQ(X509_check_private_key(system->GetCertificate().getX509(), system->GetPrivateKey().getKey()), 1);
}

TEST_F(VisioClientCertificateTest, AKeyFileAloneIsKeptAndOnlyItsCertificateIsAskedFor) {
  writeFile(keyPath(), sharedKeyPem());
  logIn();
  ASSERT_TRUE(core->Generate());
  EXPECT_EQ(signingCalls(), 1u);
  // Byte for byte the same file: the key was neither replaced nor written out again in another
  // form.
  EXPECT_EQ(readFile(keyPath()), sharedKeyPem());
  pki::Certificate certificate;
  certificate.load(certificatePath());
  EXPECT_EQ(X509_check_private_key(certificate.getX509(), system->GetPrivateKey().getKey()), 1);
}

TEST_F(VisioClientCertificateTest, BothFilesAreLoadedWithoutAskingTheServer) {
  writeFile(keyPath(), sharedKeyPem());
  logIn();
  // This first run, with the key alone, produces the certificate file and the one signing request
  // counted below.
  ASSERT_TRUE(core->Generate());
  const std::string certificatePem = readFile(certificatePath());

  // A later login with both files present only loads them.
  EXPECT_ANY_THROW(system->GetCertificate().fromDer(nullptr, 0));
  ASSERT_FALSE(system->GetCertificate().isValid());
  ASSERT_TRUE(core->Generate());
  EXPECT_EQ(signingCalls(), 1u);
  EXPECT_EQ(readFile(certificatePath()), certificatePem);
  EXPECT_EQ(X509_check_private_key(system->GetCertificate().getX509(), system->GetPrivateKey().getKey()), 1);
}

TEST_F(VisioClientCertificateTest, SubjectComesFromTheLoginAroundItsFirstAt) {
  struct Case {
    std::string login;
    std::string commonName;
    std::string unit;
  };
  const Case cases[] = {
      {"bob@clinic.example", "bob", "clinic.example"},
      {"bob@team@clinic.example", "bob", "team@clinic.example"},
      {"carol", "carol", "Zentavia"},
  };
  writeFile(keyPath(), sharedKeyPem());
  for (const Case& test : cases) {
    SCOPED_TRACE(test.login);
    // A certificate left from the previous row would be loaded as it is, with the previous login
    // in its subject.
    std::filesystem::remove(certificatePath());
    logIn(test.login);
    ASSERT_TRUE(core->Generate());
    pki::Certificate certificate;
    certificate.load(certificatePath());
    const std::vector<std::pair<int, std::string>> expected = {
        {NID_commonName, test.commonName},
        {NID_stateOrProvinceName, "France"},
        {NID_countryName, "FR"},
        {NID_localityName, "Velun"},
        {NID_organizationName, "Zentavia"},
        {NID_organizationalUnitName, test.unit},
        {NID_pkcs9_emailAddress, test.login},
    };
    EXPECT_EQ(subjectEntries(certificate.getX509()), expected);
  }
}

TEST_F(VisioClientCertificateTest, ARefusedSigningIsLoggedAndLeavesNoCertificate) {
  server.setHandler(QZSystem::kSignCertificateCall, [](const FakeCall&) { return FakeReply::refused(3); });
  logIn();
  LogCapture log;
  EXPECT_FALSE(core->Generate());
  EXPECT_EQ(log.countStartingWith("Error while loading cert 2: "), 1u);
  // The key is saved before the signing is asked for, so it outlives the refusal, and a later
  // attempt needs only the certificate.
  EXPECT_TRUE(std::filesystem::exists(keyPath()));
  EXPECT_FALSE(std::filesystem::exists(certificatePath()));
}

TEST_F(VisioClientCertificateTest, FilesThatCannotBeReadFailWithTheirLogLine) {
  struct Case {
    const char* name;
    // An empty string stands for the valid shared key, other text is written as it is.
    const char* keyContent;  // null: no file
    const char* certificateContent;
    const char* logLine;
  };
  const Case cases[] = {
      {"key file of junk", "not a key", nullptr, "Error while loading key: "},
      {"certificate without a key", nullptr, "not a certificate", "Error while loading key and cert 1: "},
      {"certificate file of junk", "", "not a certificate", "Error while loading key and cert 1: "},
  };
  logIn();
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // Rows use different sets of files, so whatever the previous one left has to go.
    std::filesystem::remove(keyPath());
    std::filesystem::remove(certificatePath());
    if (test.keyContent) writeFile(keyPath(), *test.keyContent ? test.keyContent : sharedKeyPem());
    if (test.certificateContent) writeFile(certificatePath(), test.certificateContent);
    LogCapture log;
    EXPECT_FALSE(core->Generate());
    EXPECT_EQ(log.countStartingWith(test.logLine), 1u);
  }
  // In none of the rows does the failure to read lead to a new signing request.
  EXPECT_EQ(signingCalls(), 0u);
}

}  // namespace
