/*
 * Checks how the password callback finds a pass phrase: it looks up the current path among the
 * stored ones and, when nothing is stored, asks the registered listeners. A listener answers by
 * storing the phrase in the same shared registry, from where the callback then takes it. Because
 * that instance outlives a test, the fixture destroys it after every one.
 */
#include "ZenPasswordRegistry.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

class ZenPasswordRegistryTest : public testing::Test {
 protected:
  // Without this, pass phrases stored by one test could answer a request in the next.
  void TearDown() override { ZenPasswordRegistry::destroyInstance(); }

  // The callback's answer as a string, or "<none>" when it gives none.
  static std::string ask(int size = 64) {
    std::vector<char> buffer(static_cast<size_t>(size));
    const int length =
        ZenPasswordRegistry::passwordCallback(buffer.data(), size, 0, ZenPasswordRegistry::getInstance());
    // The returned length sets the end of the string, so the answer needs no terminator in the
    // buffer.
    return length > 0 ? std::string(buffer.data(), static_cast<size_t>(length)) : "<none>";
  }
};

// Records the paths it is asked about, then answers (or throws) as set up.
class Asker : public ZenListener<unsigned char> {
 public:
  void update(unsigned char tag, void* data) override {
    const std::string& path = *static_cast<const std::string*>(data);
    // Recorded before the throw, so a listener that throws still counts as asked.
    asked.push_back(std::to_string(tag) + ":" + path);
    if (throws) throw std::runtime_error("no terminal");
    if (!answer.empty()) ZenPasswordRegistry::getInstance()->setPassword(path, answer);
  }
  std::vector<std::string> asked;
  std::string answer;
  bool throws = false;
};

}  // namespace

TEST_F(ZenPasswordRegistryTest, GivesThePassPhraseOfTheCurrentFileCutToTheBuffer) {
  ZenPasswordRegistry* registry = ZenPasswordRegistry::getInstance();
  registry->setPassword("/data/AppKey.pem", "secret phrase");
  registry->setPassword("/data/Other.pem", "other");

  registry->setCurrentPath("/data/AppKey.pem");
  EXPECT_EQ(ask(), "secret phrase");
  // The phrase has 13 characters, so it fills this buffer exactly; with 6 bytes only "secret"
  // fits.
  EXPECT_EQ(ask(13), "secret phrase");
  EXPECT_EQ(ask(6), "secret");
  EXPECT_EQ(ask(0), "<none>");

  registry->setCurrentPath("/data/Other.pem");
  EXPECT_EQ(ask(), "other");

  registry->removePassword("/data/Other.pem");
  EXPECT_EQ(ask(), "<none>");
}

TEST_F(ZenPasswordRegistryTest, AsksItsListenersForAnUnknownFile) {
  ZenPasswordRegistry* registry = ZenPasswordRegistry::getInstance();
  Asker first;
  Asker second;
  registry->addListener(ZenPasswordRegistry::kPasswordNeeded, &first);
  registry->addListener(ZenPasswordRegistry::kPasswordNeeded, &second);
  registry->setCurrentPath("/data/AppKey.pem");

  // Nobody knows it.
  EXPECT_EQ(ask(), "<none>");
  EXPECT_EQ(first.asked, std::vector<std::string>{"0:/data/AppKey.pem"});
  EXPECT_EQ(second.asked, std::vector<std::string>{"0:/data/AppKey.pem"});

  // A throwing listener ends the round: the second is not asked.
  first.throws = true;
  second.answer = "late";
  EXPECT_EQ(ask(), "<none>");
  // Still the single entry from the first round.
  EXPECT_EQ(second.asked.size(), 1u);

  // The answer is kept: the next request asks nobody.
  first.throws = false;
  first.answer = "from listener";
  second.answer.clear();
  EXPECT_EQ(ask(), "from listener");
  EXPECT_EQ(ask(), "from listener");
  // One entry each for the unanswered, the throwing and the answered round; the repeated request
  // added none.
  EXPECT_EQ(first.asked.size(), 3u);
}

TEST_F(ZenPasswordRegistryTest, DestroyingForgetsEverything) {
  ZenPasswordRegistry::getInstance()->setPassword("/data/AppKey.pem", "secret");
  ZenPasswordRegistry::getInstance()->setCurrentPath("/data/AppKey.pem");
  ZenPasswordRegistry::destroyInstance();
  // The path is set again so that the empty answer shows the phrase is gone, not merely that no
  // file is current.
  ZenPasswordRegistry::getInstance()->setCurrentPath("/data/AppKey.pem");
  EXPECT_EQ(ask(), "<none>");
}
