/*
 * Gives the client its RSA key and certificate as two files in its directory, reusing what is
 * there and making the rest. Generate looks for the certificate first, then for the key, and ends
 * in Load or GenerateCert. Both work on the key and certificate objects of sessionSystem, so it
 * must be set before they run.
 */
#include "Certificate.h"
#include "CertificateRequest.h"
#include "QZSystem.h"
#include "SubjectName.h"
#include "VisioClientPrivate.h"
#include "ZenLog.h"
#include "ZenRSAKey.h"

#include <exception>
#include <filesystem>
#include <string>

namespace {

constexpr int kKeyBits = 2048;
// The digest selector the request is built with: it names no digest, so the key's default one signs.
constexpr int kRequestDigest = 5;
constexpr const char* kOrganization = "Zentavia";

}  // namespace

std::string VisioClientPrivate::keyFile() const { return directory + "/AppKey.pem"; }

std::string VisioClientPrivate::certificateFile() const { return directory + "/AppCert.crt"; }

// With a certificate file present, both files must load and nothing is regenerated. With only a
// key file, that key is kept and a new certificate is requested for it.
bool VisioClientPrivate::Generate() {
  if (!sessionSystem) return false;
  if (std::filesystem::exists(certificateFile())) return Load();
  if (std::filesystem::exists(keyFile())) {
    try {
      sessionSystem->GetPrivateKey().load(keyFile());
    } catch (const std::exception& error) {
      ZENLOG(ZEN_LOG_ERROR, "Error while loading key: %s", error.what());
      return false;
    }
  } else if (!GenerateKey()) {
    return false;
  }
  return GenerateCert();
}

bool VisioClientPrivate::Load() {
  try {
    sessionSystem->GetPrivateKey().load(keyFile());
    sessionSystem->GetCertificate().load(certificateFile());
  } catch (const std::exception& error) {
    ZENLOG(ZEN_LOG_ERROR, "Error while loading key and cert 1: %s", error.what());
    return false;
  }
  return true;
}

bool VisioClientPrivate::GenerateKey() {
  ZenRSAKey& key = sessionSystem->GetPrivateKey();
  key.generate(kKeyBits);
  if (!key.check()) {
    ZENLOG(ZEN_LOG_ERROR, "Error while loading key");
    return false;
  }
  // Saved before the certificate is requested: if signing fails, the next Generate finds this key
  // and repeats only the request.
  key.save(keyFile(), true, false);
  return true;
}

void VisioClientPrivate::fillCertificateSubject(const std::string& sessionLogin, pki::SubjectName& subject) {
  // The login "user@host" gives the common name "user" and the unit "host". Without an '@', substr
  // takes the whole login as common name and the unit is the organization.
  const size_t at = sessionLogin.find('@');
  subject.setCommonName(sessionLogin.substr(0, at));
  subject.setState("France");
  subject.setCountry("FR");
  subject.setLocality("Velun");
  subject.setOrganization(kOrganization);
  subject.setOrganizationalUnit(at == std::string::npos ? kOrganization : sessionLogin.substr(at + 1));
  subject.setEmail(sessionLogin);
}

bool VisioClientPrivate::GenerateCert() {
  pki::SubjectName subject;
  fillCertificateSubject(sessionSystem->GetLogin(), subject);
  if (isServerLost()) return false;
  const pki::CertificateRequest request(sessionSystem->GetPrivateKey(), subject, kRequestDigest);
  try {
    sessionSystem->SignCertificateRequest(request);
    // Reached only when signing threw nothing, so a failed request leaves no certificate file that
    // would send the next Generate to Load.
    sessionSystem->GetCertificate().save(certificateFile(), true, false);
  } catch (const std::exception& error) {
    ZENLOG(ZEN_LOG_ERROR, "Error while loading cert 2: %s", error.what());
    return false;
  }
  return true;
}
