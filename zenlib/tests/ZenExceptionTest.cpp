/*
 * Checks the exact texts of the exceptions: a default and a given message, and the system error
 * that appendSystemError takes from errno. The call reads errno at that moment, so each case sets
 * it right before.
 */
#include "ZenException.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace {

// Exposes the protected message so a test can build a system exception that already holds text.
class MessageSystemException : public ZenSystemException {
 public:
  explicit MessageSystemException(const std::string& text) { message = text; }
};

}  // namespace

TEST(ZenException, Messages) {
  EXPECT_STREQ(ZenException().what(), "ZenException");
  EXPECT_STREQ(ZenException("broken").what(), "broken");
}

TEST(ZenSystemException, AppendsTheSystemError) {
  const std::string systemText = std::string("System Error: 2 (") + std::strerror(2) + ")";

  // With errno 0 nothing is added, so the text stays empty.
  errno = 0;
  ZenSystemException quiet;
  quiet.appendSystemError();
  EXPECT_STREQ(quiet.what(), "");

  errno = 2;
  ZenSystemException empty;
  empty.appendSystemError();
  EXPECT_EQ(std::string(empty.what()), systemText);

  // Text already held is kept, and the system error follows on a new line.
  MessageSystemException withText("Cannot open");
  errno = 2;
  withText.appendSystemError();
  EXPECT_EQ(std::string(withText.what()), "Cannot open\n" + systemText);
}
