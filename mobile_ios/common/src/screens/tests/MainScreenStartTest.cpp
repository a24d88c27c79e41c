#include "MainScreenTest.h"

#include "AudioClient.h"
#include "Helpers.h"
#include "VisioContacts.h"

#include <gtest/gtest.h>

namespace screens_test {
namespace {

using MainScreenStartTest = MainScreenTest;

TEST_F(MainScreenStartTest, LoadingMakesTheServicesAndStartsTheConferenceClient) {
  makeScreen();
  screen->view();

  EXPECT_NE(screen->wrapper(), nullptr);
  EXPECT_NE(VisioContacts::getInstance(), nullptr);
  EXPECT_NE(AudioClient::getInstance(), nullptr);
  EXPECT_EQ(screen->vPhoneLabel->text(), translate("LOGIN_UNKNOWN"));
  EXPECT_TRUE(screen->vCallButton->canCall());
  EXPECT_FALSE(screen->vCallButton->isCalled());
  EXPECT_FALSE(screen->vCallButton->isOnline());
  EXPECT_TRUE(screen->vProgress->isHidden());
  EXPECT_FALSE(webClient->connected());
  EXPECT_TRUE(device.batteryMonitoringEnabled());
  ASSERT_TRUE(runUntil([&] { return fake.count("init") == 1; }));
}

}  // namespace
}  // namespace screens_test
