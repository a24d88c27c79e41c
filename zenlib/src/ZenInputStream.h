#pragma once

// A source of bytes, such as the input side of a socket.
class ZenInputStream {
 public:
  virtual ~ZenInputStream() = default;

  // Bytes that can be read at once without blocking.
  virtual int available() = 0;
  // Whether bytes (or the end of the input) can be read within the time.
  virtual bool waitReadable(int seconds, int milliseconds) = 0;
  virtual void close() = 0;
  // Reads up to size bytes into the buffer and returns the count.
  virtual int read(void* buffer, int size) = 0;
};
