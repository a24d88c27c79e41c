#pragma once

// A sink of bytes, such as the output side of a socket.
class ZenOutputStream {
 public:
  virtual ~ZenOutputStream() = default;

  // Whether bytes can be written within the time.
  virtual bool waitWritable(int seconds, int milliseconds) = 0;
  virtual void flush() = 0;
  // Writes up to length bytes and returns the count written.
  virtual int write(const void* data, int length) = 0;
  virtual void close() = 0;
};
