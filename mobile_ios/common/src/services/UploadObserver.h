#pragma once

#include "FileUpload.h"

#include <string>

// Told of what the upload queue got done: each file the service confirmed holding whole with the same MD5, and
// each batch whose e-mail was then asked for. On the main loop, as the web-service client is.
class UploadObserver {
 public:
  virtual ~UploadObserver() = default;
  virtual void fileUploaded(const FileUpload& file) = 0;
  virtual void batchEmailed(const std::string& batch) = 0;
};
