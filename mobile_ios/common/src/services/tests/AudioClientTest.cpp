#include "AudioClient.h"
#include "Helpers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class AudioClientTest : public ::testing::Test {
 protected:
  ~AudioClientTest() override { AudioClient::destroyInstance(); }
};

TEST_F(AudioClientTest, OneInstanceMadeOnceWithItsInitialValues) {
  EXPECT_EQ(AudioClient::getInstance(), nullptr);
  AudioClient* audio = AudioClient::createInstance();
  EXPECT_EQ(AudioClient::createInstance(), audio);
  EXPECT_EQ(AudioClient::getInstance(), audio);

  EXPECT_EQ(audio->getMode(), AudioClient::kModeNone);
  EXPECT_FALSE(audio->isStarted());
  EXPECT_TRUE(audio->isSpeakerOn());
  EXPECT_EQ(audio->getDelegate(), nullptr);
  EXPECT_EQ(audio->getCallAction(), AudioClient::kCallNone);
  EXPECT_EQ(audio->getSessionId(), 0u);
  EXPECT_TRUE(audio->getTwilioUrl().empty());
  EXPECT_TRUE(audio->getTwilioConferenceUrl().empty());
  EXPECT_TRUE(audio->getTwilioCaller().empty());
  EXPECT_TRUE(audio->getTwilioCode().empty());
  EXPECT_TRUE(audio->getCallerLogin().empty());
  EXPECT_TRUE(audio->getNumbersToCall().empty());

  AudioClient::destroyInstance();
  EXPECT_EQ(AudioClient::getInstance(), nullptr);
  EXPECT_EQ(AudioClient::createInstance()->getMode(), AudioClient::kModeNone);
}

TEST_F(AudioClientTest, ModesAreNamedForTheLogs) {
  const std::vector<std::pair<int32_t, std::string>> cases = {
      {0, "None"}, {1, "Twilio"}, {2, "MCU"}, {3, "Unknown"}, {-1, "Unknown"}};
  for (const auto& [mode, name] : cases) EXPECT_EQ(AudioClient::modeName(mode), name) << mode;
}

TEST_F(AudioClientTest, TheNumberToCallIsKeptAloneInInternationalForm) {
  AudioClient* audio = AudioClient::createInstance();
  audio->setNumberToCall("+441234567890");
  EXPECT_EQ(audio->getNumbersToCall(), std::vector<std::string>{"+441234567890"});
  audio->setNumberToCall("0612345678");
  // The build's dialling prefix decides the international form of a national number.
  EXPECT_EQ(audio->getNumbersToCall(), std::vector<std::string>{normalizePhoneNumber("0612345678", true)});
  audio->setNumberToCall("");
  EXPECT_TRUE(audio->getNumbersToCall().empty());
}

}  // namespace
