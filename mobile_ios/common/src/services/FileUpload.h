#pragma once

#include <cstdint>
#include <string>

// One file waiting in the web-service client's upload queue. A value: a copy owns a copy of the bytes.
struct FileUpload {
  // The file's bytes and their number (never 0: empty files are not queued).
  std::string data;
  std::uint32_t length = 0;
  // How many bytes of the file the server holds or has been sent.
  std::uint32_t offset = 0;
  // Lower-case hexadecimal MD5 of the bytes.
  std::string localDigest;
  // The "Content-MD5" of the last response that carried one while this entry was first in the queue.
  std::string headerDigest;
  // The "md5" of the last upload reply.
  std::string replyDigest;
  // The last component of the path, and the path itself.
  std::string fileName;
  std::string path;
  // The upload command address of this file.
  std::string requestAddress;
  // The batch the file belongs to, the lengths of that batch's entries queued before this one, and of all of them.
  std::string batch;
  std::uint32_t batchBytesBefore = 0;
  std::uint32_t batchTotal = 0;
};
