/*
 * Keeps an exception's text in one growing string; the pointer from what() is good only until the
 * next append.
 */
#include "ZenException.h"

#include "ZenHelpers.h"

#include <cerrno>

ZenException::ZenException() : message("ZenException") {}

ZenException::ZenException(const std::string& text) : message(text) {}

ZenException::~ZenException() = default;

const char* ZenException::what() const noexcept { return message.c_str(); }

void ZenException::appendLine(const std::string& line) {
  if (!message.empty()) message += "\n";
  message += line;
}

ZenSystemException::ZenSystemException() : ZenException(std::string()) {}

ZenSystemException::~ZenSystemException() = default;

void ZenSystemException::appendSystemError() {
  // Copied first, because the calls that build the line may themselves change errno.
  const int errorNumber = errno;
  if (errorNumber == 0) return;
  appendLine(formatString("System Error: %d (%s)", errorNumber, errorText(errorNumber).c_str()));
}
