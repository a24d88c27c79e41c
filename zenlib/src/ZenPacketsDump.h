#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// Appends whole packets to a capture file: each record is the packet's length as a little-endian u32 followed by
// its bytes; no header, no trailer. Used by one thread at a time.
class ZenPacketsDump {
 public:
  ZenPacketsDump();
  ~ZenPacketsDump();

  ZenPacketsDump(const ZenPacketsDump&) = delete;
  ZenPacketsDump& operator=(const ZenPacketsDump&) = delete;

  // Starts a new capture file at the path, closing any open one; false (and an error logged) when it cannot be
  // created.
  bool open(const std::string& path);
  bool isOpen() const;
  bool close();

  // Appends one record; returns the packet bytes written, 0 on failure (logged). The file is not flushed.
  int32_t write(const void* data, int32_t length);

 private:
  FILE* file;
};
