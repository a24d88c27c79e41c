#pragma once

#include <openssl/x509.h>

#include <memory>
#include <string>

namespace pki {

// An X.509 name built entry by entry: each setter appends one entry, so calling one twice adds two.
// A setter throws ZenSSLSocketException when OpenSSL refuses the entry.
class SubjectName {
 public:
  SubjectName();
  ~SubjectName();
  SubjectName(const SubjectName&) = delete;
  SubjectName& operator=(const SubjectName&) = delete;

  void setCommonName(const std::string& text);
  void setCountry(const std::string& text);
  void setLocality(const std::string& text);
  void setState(const std::string& text);
  void setOrganization(const std::string& text);
  void setOrganizationalUnit(const std::string& text);
  void setEmail(const std::string& text);

  // The OpenSSL name, owned by this object.
  X509_NAME* getName() const { return name.get(); }

 private:
  void addEntry(int nid, const std::string& text);

  std::unique_ptr<X509_NAME, decltype(&X509_NAME_free)> name;
};

}  // namespace pki
