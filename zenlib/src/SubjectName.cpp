/*
 * Builds an OpenSSL X.509 name in call order: each setter picks the NID of its field and passes
 * the text to addEntry, which appends it or throws.
 */
#include "SubjectName.h"

#include "ZenSocketException.h"

#include <openssl/asn1.h>
#include <openssl/obj_mac.h>

#include <climits>

namespace pki {

SubjectName::SubjectName() : name(X509_NAME_new(), X509_NAME_free) {
  if (!name) throw ZenSSLSocketException();
}

SubjectName::~SubjectName() = default;

void SubjectName::setCommonName(const std::string& text) { addEntry(NID_commonName, text); }
void SubjectName::setCountry(const std::string& text) { addEntry(NID_countryName, text); }
void SubjectName::setLocality(const std::string& text) { addEntry(NID_localityName, text); }
void SubjectName::setState(const std::string& text) { addEntry(NID_stateOrProvinceName, text); }
void SubjectName::setOrganization(const std::string& text) { addEntry(NID_organizationName, text); }
void SubjectName::setOrganizationalUnit(const std::string& text) { addEntry(NID_organizationalUnitName, text); }
void SubjectName::setEmail(const std::string& text) { addEntry(NID_pkcs9_emailAddress, text); }

void SubjectName::addEntry(int nid, const std::string& text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  // OpenSSL takes the length as an int and reads a negative one as a request to call strlen, so -1
  // only marks a text that is too long and is rejected before any call.
  const int length = text.size() <= INT_MAX ? static_cast<int>(text.size()) : -1;
  // The string type follows from the characters: "DE" gives PrintableString, "a@b" IA5String.
  // Location -1 with set 0 appends the entry as an RDN of its own.
  if (length < 0 ||
      X509_NAME_add_entry_by_NID(name.get(), nid, ASN1_PRINTABLE_type(bytes, length), bytes, length, -1, 0) != 1)
    throw ZenSSLSocketException();
}

}  // namespace pki
