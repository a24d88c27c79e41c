/*
 * Pins the text QZCallException builds from a status code and the table that text is drawn from.
 * The first test holds the table to 18 rows whose position equals their code, which is what makes
 * 17 the last known status and 18 the first unknown one in the message cases. The last test checks
 * that the text survives a catch through either base type.
 */
#include "QZCallException.h"
#include "QZReplyStatus.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

TEST(QZReplyStatus, RowIndexIsItsCode) {
  const auto rows = QZ_REPLY_STATUSES.rows();
  ASSERT_EQ(rows.size(), 18u);
  for (size_t index = 0; index < rows.size(); ++index) {
    EXPECT_EQ(rows[index].code, static_cast<int64_t>(index));
  }
}

TEST(QZCallException, MessageNamesTheStatus) {
  struct Case {
    int32_t code;
    std::string message;
  };
  const Case cases[] = {
      {0, "ZenCall Error: 0 (ZENREPLY_OK: No error)"},
      {2, "ZenCall Error: 2 (ZENREPLY_BADRESULT: Reply with wrong value)"},
      {3, "ZenCall Error: 3 (ZENREPLY_ACCESSDENIED: Access denied to Zentavia service)"},
      {8, "ZenCall Error: 8 (ZENREPLY_BADPASSWORD: Wrong password)"},
      {10, "ZenCall Error: 10 (ZENREPLY_USERCANTRCVRDV: This user can't receive rendez-vous)"},
      {12, "ZenCall Error: 12 (ZENREPLY_CONNECTED: You're already connected)"},
      {17, "ZenCall Error: 17 (ZENREPLY_BADARGVALUE: Wrong argument value)"},
      // Statuses the table does not hold keep their number and take the last record.
      {18, "ZenCall Error: 18 (ZENREPLY_BADARGVALUE: Wrong argument value)"},
      {255, "ZenCall Error: 255 (ZENREPLY_BADARGVALUE: Wrong argument value)"},
      {-1, "ZenCall Error: -1 (ZENREPLY_BADARGVALUE: Wrong argument value)"},
      {INT32_MIN, "ZenCall Error: -2147483648 (ZENREPLY_BADARGVALUE: Wrong argument value)"},
      {INT32_MAX, "ZenCall Error: 2147483647 (ZENREPLY_BADARGVALUE: Wrong argument value)"},
  };
  for (const Case& c : cases) {
    const QZCallException failure(c.code);
    EXPECT_EQ(std::string(failure.what()), c.message);
    // The code comes back exactly as passed in, even where the message borrows the last record's
    // name, as for 18 or -1.
    EXPECT_EQ(failure.getCode(), c.code);
  }
}

TEST(QZCallException, CaughtAsItsBasesGivesTheSameText) {
  const std::string expected = "ZenCall Error: 8 (ZENREPLY_BADPASSWORD: Wrong password)";
  try {
    throw QZCallException(ZENREPLY_BADPASSWORD);
  } catch (const ZenException& failure) {
    // Catching by reference keeps the thrown object whole; a catch by value would slice it down to
    // the base.
    EXPECT_EQ(std::string(failure.what()), expected);
  }
  try {
    throw QZCallException(ZENREPLY_BADPASSWORD);
  } catch (const std::exception& failure) {
    EXPECT_EQ(std::string(failure.what()), expected);
  }
}
