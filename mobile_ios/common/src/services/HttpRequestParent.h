#pragma once

#include "JsonReader.h"
#include "UrlConnection.h"

#include <cstdint>
#include <optional>
#include <string>

// The web-service client as its requests see it: what a request reports, always on the main loop and with the
// request's own address.
class HttpRequestParent {
 public:
  virtual ~HttpRequestParent() = default;

  // The "Content-MD5" (none when absent) and "Content-Length" of a successful HEAD's response.
  virtual void updateFile(const std::optional<std::string>& digest, std::int32_t size) = 0;
  // The upload step: after a HEAD has finished with no reply, or with the reply of an upload.
  virtual void handle_upload(const platform::JsonReader* reply) = 0;
  // A request has finished, whatever its status, with the body received (empty when there was none).
  virtual void requestProcess(const std::string& address, const std::string& body) = 0;
  // A request has failed: it never finished and nothing more comes from it.
  virtual void requestProcess(const std::string& address, const platform::UrlError& error) = 0;
};
