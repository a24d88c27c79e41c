/*
 * Checks how an Action keeps named parameters: a value comes back under the exact type it was
 * stored with, and setting a name again overwrites it.
 */
#include "Action.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(ActionTest, ParametersAreReadByTheirStoredType) {
  Action action(ActionType::Connect);
  action.set<std::string>("host", "example.org");
  action.set<std::int32_t>("port", 443);
  action.set<std::vector<std::string>>("contacts", {"a", "b"});

  EXPECT_TRUE(action.is(ActionType::Connect));
  EXPECT_EQ(action.code(), 2);
  EXPECT_EQ(action.get<std::string>("host"), "example.org");
  EXPECT_EQ(action.get<std::int32_t>("port"), 443);
  EXPECT_EQ(action.get<std::vector<std::string>>("contacts").size(), 2u);
}

TEST(ActionTest, AMissingNameOrAnotherTypeIsABadCast) {
  Action action(ActionType::Login);
  action.set<std::string>("login", "user");
  // An absent name throws the same exception as a wrong type, so a caller cannot tell the two
  // apart by what it catches.
  EXPECT_THROW(action.get<std::string>("password"), std::bad_any_cast);
  EXPECT_THROW(action.get<std::int32_t>("login"), std::bad_any_cast);
  EXPECT_THROW(action.get<std::int64_t>("login"), std::bad_any_cast);
}

TEST(ActionTest, SettingAgainReplacesTheEarlierValue) {
  Action action(ActionType::Join);
  action.set("result", false);
  action.set("result", true);
  EXPECT_TRUE(action.get<bool>("result"));
}

}  // namespace
