#pragma once

#include <optional>
#include <string>
#include <string_view>

// The rules of an offline batch's requests, kept apart from the client's state: which names are batches, which
// upload addresses are taken, whether a batch names its recipients, and the two addresses built from texts read
// off the device.
class BatchRequests {
 public:
  // A batch is a folder named by its creation time in milliseconds: digits only, so that it cannot name anything
  // but an entry directly in the batch root.
  static bool isBatchName(std::string_view name);
  // An https address with no byte a request line cannot carry.
  static bool isUploadUrl(std::string_view address);
  // Whether a stored text of parameters can follow a query as it is: no space, control or non-ASCII byte, and no
  // "#", which would end the query.
  static bool fitsQuery(std::string_view text);
  // Whether a batch's "emails.txt" says whom to e-mail.
  static bool namesRecipient(std::string_view emailText);

  // "<upload>?cmd=upload&batch=…&filename=…&user=…&md5=…" followed by the file's sidecar text, values
  // percent-encoded. A sidecar that does not fit a query is left out (logged). None without an upload address or
  // with a name that is no batch.
  static std::optional<std::string> uploadAddress(const std::string& uploadUrl, const std::string& batch,
                                                  const std::string& fileName, const std::string& user,
                                                  const std::string& digest, const std::string& sidecar);
  // "<upload>?cmd=email_batch&user=…&batch=…" followed by the batch's e-mail text, as for uploadAddress.
  static std::optional<std::string> emailAddress(const std::string& uploadUrl, const std::string& user,
                                                 const std::string& batch, const std::string& emailText);
};
