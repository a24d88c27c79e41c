/*
 * Hashes the bytes in one OpenSSL call and spells the digest two digits per byte; a failed digest
 * throws.
 */
#include "Md5.h"

#include <openssl/evp.h>

#include <cstdio>
#include <stdexcept>

namespace platform {

std::string md5Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr) != 1) {
    throw std::runtime_error("MD5 digest failed");
  }
  std::string hex;
  // Two digits and the terminating zero that snprintf adds.
  char pair[3];
  for (unsigned int at = 0; at < length; ++at) {
    std::snprintf(pair, sizeof(pair), "%02x", digest[at]);
    hex += pair;
  }
  return hex;
}

}  // namespace platform
