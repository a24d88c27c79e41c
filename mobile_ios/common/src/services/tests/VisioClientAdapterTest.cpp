// The actions thread through the real conference client, against the session-server double of a consultation.
#include "ActionRecorder.h"
#include "ConsultationDoubles.h"
#include "DataDirectory.h"
#include "Helpers.h"
#include "IVisioClient.h"
#include "TestSupport.h"
#include "VisioActionsThread.h"
#include "VisioContacts.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using consultation::ConsultationDoubles;

TEST(VisioClientAdapterTest, InitConnectAndLoginFillAndSaveTheContactCache) {
  testing_support::TemporaryDirectory applicationData;
  platform::setApplicationSupportDirectory(applicationData.str());
  std::filesystem::create_directories(getMobileFolder());
  setIPv6OnlyNetwork(false);
  setVisioClient(nullptr);
  ConsultationDoubles doubles({.whiteboardHost = WB_TEST_HOST});
  VisioContacts::createInstance();

  ActionRecorder answers;
  ActionRecorder notifications;
  // What the screen bridge does with Init's answer, before the next request runs.
  answers.setHook([&](const ActionPtr& answer) {
    if (!answer->is(ActionType::Init)) return;
    visioClient().setDirectory(doubles.dataFolder().string());
    visioClient().setStunPort(0);
    visioClient().setLocalMediaPort(0);
  });
  VisioActionsThread* actions = VisioActionsThread::createInstance();
  actions->connectSlots(answers.slot(), notifications.slot());

  actions->postInit();
  actions->postConnect("127.0.0.1", doubles.sessionServer().port());
  actions->postLogin(ConsultationDoubles::kLogin, ConsultationDoubles::kPassword);
  for (ActionType expected : {ActionType::Init, ActionType::Connect, ActionType::Login}) {
    const ActionPtr answer = answers.next(std::chrono::seconds(30));
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->is(expected));
    EXPECT_TRUE(answer->get<bool>("result")) << answer->code();
  }

  VisioContacts::destroyInstance();
  VisioContacts* saved = VisioContacts::createInstance();
  ASSERT_TRUE(saved->load(getMobileFolder()));
  ASSERT_EQ(saved->getGroupCount(), 1);
  EXPECT_EQ(saved->getGroup(0)->name, "Contacts");
  ASSERT_EQ(saved->getContactCount(0), 1);
  EXPECT_EQ(saved->getContact(0, 0)->login, ConsultationDoubles::kPeer);
  EXPECT_EQ(saved->getContact(0, 0)->name, "Paula Peer");

  actions->postDisconnect(true);
  actions->postQuit();
  for (ActionType expected : {ActionType::Disconnect, ActionType::Quit}) {
    const ActionPtr answer = answers.next(std::chrono::seconds(30));
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->is(expected));
    EXPECT_TRUE(answer->get<bool>("result")) << answer->code();
  }
  VisioActionsThread::destroyInstance();
  VisioContacts::destroyInstance();
  platform::setApplicationSupportDirectory("");
}

}  // namespace
