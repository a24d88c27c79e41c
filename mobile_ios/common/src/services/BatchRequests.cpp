/*
 * Builds the two request addresses of an offline batch and checks the texts that go into them.
 * Both builders first check the upload address and the batch name and return nothing if either is
 * refused. Values are then percent-encoded, while stored parameter texts are appended as they
 * stand if they fit a query and are dropped with a warning if not. No state is kept.
 */
#include "BatchRequests.h"

#include "Helpers.h"
#include "ZenLog.h"

#include <algorithm>
#include <cctype>

namespace {

constexpr std::string_view kHttps = "https://";

// The stored text, or nothing when it would change what the address says.
std::string storedParameters(const std::string& text, const std::string& batch) {
  if (BatchRequests::fitsQuery(text)) return text;
  ZENLOG(ZEN_LOG_WARNING, "Stored parameters of batch %s left out: they hold a byte a query cannot carry",
         batch.c_str());
  return {};
}

}  // namespace

// The cast is needed because isdigit is undefined for negative values, which a plain char can
// hold.
bool BatchRequests::isBatchName(std::string_view name) {
  return !name.empty() &&
         std::all_of(name.begin(), name.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

bool BatchRequests::isUploadUrl(std::string_view address) {
  if (address.size() <= kHttps.size() || !fitsQuery(address)) return false;
  return std::equal(kHttps.begin(), kHttps.end(), address.begin(), [](char expected, char given) {
    return expected == std::tolower(static_cast<unsigned char>(given));
  });
}

bool BatchRequests::fitsQuery(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) {
    // As unsigned, the bytes of a non-ASCII character are 0x80 or more and fail the test; as
    // signed values they would be negative.
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte >= 0x7f || c == '#';
  });
}

bool BatchRequests::namesRecipient(std::string_view emailText) {
  return emailText.find("email=") != std::string_view::npos ||
         emailText.find("emails[]=") != std::string_view::npos ||
         emailText.find("server=brevalo") != std::string_view::npos;
}

std::optional<std::string> BatchRequests::uploadAddress(const std::string& uploadUrl, const std::string& batch,
                                                        const std::string& fileName, const std::string& user,
                                                        const std::string& digest, const std::string& sidecar) {
  if (!isUploadUrl(uploadUrl) || !isBatchName(batch)) return std::nullopt;
  // The batch goes in unencoded because it is all digits. The sidecar follows the digest directly,
  // so it has to bring its own leading "&".
  return uploadUrl + "?cmd=upload&batch=" + batch + "&filename=" + urlEncode(fileName) + "&user=" + urlEncode(user) +
         "&md5=" + urlEncode(digest) + storedParameters(sidecar, batch);
}

std::optional<std::string> BatchRequests::emailAddress(const std::string& uploadUrl, const std::string& user,
                                                       const std::string& batch, const std::string& emailText) {
  if (!isUploadUrl(uploadUrl) || !isBatchName(batch)) return std::nullopt;
  return uploadUrl + "?cmd=email_batch&user=" + urlEncode(user) + "&batch=" + batch +
         storedParameters(emailText, batch);
}
