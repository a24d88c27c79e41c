/*
 * Writes packets to a binary capture file through one stdio handle, where null means closed. open
 * replaces the handle, write sends a length and then the bytes through it, and the destructor
 * closes it.
 */
#include "ZenPacketsDump.h"

#include "ZenHelpers.h"
#include "ZenLog.h"

#include <boost/endian/conversion.hpp>

ZenPacketsDump::ZenPacketsDump() : file(nullptr) {}

ZenPacketsDump::~ZenPacketsDump() { close(); }

bool ZenPacketsDump::open(const std::string& path) {
  // Closed first, so a failed open leaves no file open and later packets cannot land in the former
  // capture.
  close();
  file = openFile(path, "wb");
  if (!file) ZENLOG(ZEN_LOG_ERROR, "Unable to create packet dump %s", path.c_str());
  return file != nullptr;
}

bool ZenPacketsDump::isOpen() const { return file != nullptr; }

bool ZenPacketsDump::close() {
  if (file) {
    std::fclose(file);
    file = nullptr;
  }
  return true;
}

int32_t ZenPacketsDump::write(const void* data, int32_t length) {
  if (!file) {
    ZENLOG(ZEN_LOG_ERROR, "You must open a file before writing");
    return 0;
  }
  // Empty packets are refused, so a return of 0 means failure and nothing else.
  if (!data || length <= 0) {
    ZENLOG(ZEN_LOG_ERROR, "Buffer shouldn't be empty");
    return 0;
  }
  const auto size = static_cast<uint32_t>(length);
  uint8_t sizeBytes[4];
  // Independent of the host's byte order: a length of 258 is stored as 02 01 00 00.
  boost::endian::store_little_u32(sizeBytes, size);
  const size_t sizeWritten = std::fwrite(sizeBytes, 1, sizeof sizeBytes, file);
  if (sizeWritten != sizeof sizeBytes) {
    ZENLOG(ZEN_LOG_ERROR, "Unable to write packet size (%u/4 bytes written)", static_cast<unsigned>(sizeWritten));
    return 0;
  }
  const size_t written = std::fwrite(data, 1, size, file);
  if (written != size) {
    ZENLOG(ZEN_LOG_ERROR, "Unable to write packet (%u/%u bytes written)", static_cast<unsigned>(written), size);
    return 0;
  }
  return length;
}
