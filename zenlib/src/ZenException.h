#pragma once

#include <exception>
#include <string>

// Base of the lower layers' exceptions: one message that grows by appended lines.
class ZenException : public std::exception {
 public:
  ZenException();
  explicit ZenException(const std::string& message);
  ~ZenException() override;

  const char* what() const noexcept override;

 protected:
  // Adds a line, preceded by a line break when the message already holds text.
  void appendLine(const std::string& line);

  std::string message;
};

// An exception that carries the calling thread's last system error.
class ZenSystemException : public ZenException {
 public:
  ZenSystemException();
  ~ZenSystemException() override;

  // Appends "System Error: <errno> (<text>)" when errno is not 0; call before any other system call.
  void appendSystemError();
};
