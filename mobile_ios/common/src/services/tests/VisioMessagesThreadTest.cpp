/*
 * Feeds messages to a polling thread through a fake conference client and checks which
 * notifications and log lines come out. The fixture installs the fake, connects a recording slot
 * and starts the thread. The tests push a message and then a marker, and take what the recorder
 * received ahead of the marker as that message's outcome. This works because one thread handles
 * the messages in the order they were pushed. Some tests also hook the slot, to look at shared
 * state at the moment of a notification or to throw from it.
 */
#include "ActionRecorder.h"
#include "ContactSample.h"
#include "FakeVisioClient.h"
#include "IVisioClient.h"
#include "LogCapture.h"
#include "TestSupport.h"
#include "VisioCodec.h"
#include "VisioContacts.h"
#include "VisioMessage.h"
#include "VisioMessagesThread.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using testing_support::FakeVisioClient;
using ImageBytes = std::shared_ptr<const uint8_t[]>;

// The messages thread polling the test's conference client, its notifications recorded.
class VisioMessagesThreadTest : public ::testing::Test {
 protected:
  // The client is installed and the slot connected before polling starts, so the thread has a
  // client to poll from its first round and no early notification is missed.
  VisioMessagesThreadTest() {
    setVisioClient(&fake);
    messages = std::make_unique<VisioMessagesThread>();
    messages->connectSlot(notifications.slot());
    messages->startPolling();
  }

  ~VisioMessagesThreadTest() override {
    // The thread object is released by hand because the contacts and the client pointer are
    // cleared in this body, before members are destroyed. Left to its member destructor, the
    // thread could still be polling while both go away.
    messages.reset();
    VisioContacts::destroyInstance();
    setVisioClient(nullptr);
  }

  // Pushes the message, then a marker, and hands back what the message gave before the marker's notification.
  std::vector<ActionPtr> notificationsOf(std::shared_ptr<VisioMessage> message) {
    // The counter is raised first, so the markers are 0x7fff0001, 0x7fff0002 and so on. A fresh
    // number for each call keeps a late marker from ending a later call, and the range is far from
    // the 77 that the photo case uses.
    const uint32_t marker = kMarkerBase + ++markers;
    fake.pushMessage(std::move(message));
    fake.pushMessage(std::make_shared<WhiteboardMessage>(kCameraPhoto, marker));
    std::vector<ActionPtr> given;
    // A null from the recorder ends the loop and leads to the failure below. What was gathered
    // until then is still returned, so the caller's own checks run too.
    while (const ActionPtr next = notifications.next()) {
      // The type is tested first, so "wbId" is read only from a photo notification. A photo
      // notification with another number belongs to the message under test and is kept.
      if (next->is(ActionType::TakePhoto) && next->get<uint32_t>("wbId") == marker) return given;
      given.push_back(next);
    }
    ADD_FAILURE() << "the marker never came";
    return given;
  }

  static constexpr uint32_t kMarkerBase = 0x7fff0000;
  uint32_t markers = 0;
  // The fake and the recorder are declared before the thread object, so they are destroyed after
  // it and outlive its use of them.
  FakeVisioClient fake;
  ActionRecorder notifications;
  std::unique_ptr<VisioMessagesThread> messages;
};

// One message and the single notification expected of it. An empty check means that the
// notification's type is all there is to compare.
struct MessageCase {
  std::string name;
  std::shared_ptr<VisioMessage> message;
  ActionType notification;
  std::function<void(const Action&, const VisioMessage&)> check;
};

// Runs the whole table on one thread, so the cases also show that a message does not disturb the
// one after it.
TEST_F(VisioMessagesThreadTest, EachMessageTypeGivesItsNotification) {
  const std::string imageText = "image bytes";
  const std::string pdfText = "%PDF-1.4";
  const std::vector<MessageCase> cases = {
      {"error", std::make_shared<ErrorMessage>(17, "Unable to create session"), ActionType::Error, {}},
      {"contact changed",
       std::make_shared<ContactMessage>(kContactChanged, contact("bob", "Bob", "")),
       ActionType::ContactsUpdated,
       {}},
      {"incoming call", std::make_shared<ContactMessage>(kIncomingCall, contact("bob", "Bob", "Doctors")),
       ActionType::Called,
       [](const Action& a, const VisioMessage&) {
         EXPECT_EQ(a.get<VisioContact>("contact").login, "bob");
         EXPECT_EQ(a.get<VisioContact>("contact").folder, "Doctors");
       }},
      {"session ready", std::make_shared<VisioMessage>(kSessionReady), ActionType::ShouldJoin, {}},
      {"call ended", std::make_shared<VisioMessage>(kCallEnded), ActionType::CallEnded, {}},
      {"server lost", std::make_shared<VisioMessage>(kServerLost), ActionType::Disconnected, {}},
      {"send progress", std::make_shared<ProgressMessage>(kSendProgress, 0, 100), ActionType::Progress,
       [](const Action& a, const VisioMessage&) {
         EXPECT_EQ(a.get<int32_t>("dialog"), 0);
         EXPECT_EQ(a.get<int32_t>("progress"), 0);
         EXPECT_EQ(a.get<int32_t>("total"), 100);
       }},
      {"photo asked", std::make_shared<WhiteboardMessage>(kCameraPhoto, 77), ActionType::TakePhoto,
       [](const Action& a, const VisioMessage&) { EXPECT_EQ(a.get<uint32_t>("wbId"), 77u); }},
      {"flash", std::make_shared<VisioMessage>(kCameraFlash), ActionType::SwitchFlash, {}},
      {"camera switch", std::make_shared<VisioMessage>(kCameraSwitch), ActionType::SwitchCamera, {}},
      {"image received",
       std::make_shared<ReceiveImageWhiteboardMessage>(5, 9, "host", reinterpret_cast<const uint8_t*>(imageText.data()),
                                                       static_cast<uint32_t>(imageText.size())),
       ActionType::ReceivedImage,
       [&](const Action& a, const VisioMessage& m) {
         const auto& image = dynamic_cast<const ReceiveImageWhiteboardMessage&>(m);
         // Comparing shared pointers compares addresses: the notification has to carry the very
         // buffer the message holds, not a copy with equal bytes.
         EXPECT_EQ(a.get<ImageBytes>("data"), image.data);
         EXPECT_EQ(a.get<int32_t>("size"), static_cast<int32_t>(imageText.size()));
       }},
      {"document received",
       std::make_shared<ReceivePdfWhiteboardMessage>(5, 10, "host", reinterpret_cast<const uint8_t*>(pdfText.data()),
                                                     static_cast<uint32_t>(pdfText.size()), "report.pdf", 2),
       ActionType::ReceivedPdf,
       [&](const Action& a, const VisioMessage& m) {
         const auto& pdf = dynamic_cast<const ReceivePdfWhiteboardMessage&>(m);
         EXPECT_EQ(a.get<ImageBytes>("data"), pdf.data);
         EXPECT_EQ(a.get<int32_t>("size"), static_cast<int32_t>(pdfText.size()));
         EXPECT_EQ(a.get<std::string>("filename"), "report.pdf");
         EXPECT_EQ(a.get<int32_t>("selectedPage"), 2);
       }},
      {"video output", std::make_shared<VideoOutputMessage>(3, 18, true), ActionType::VideoOutput,
       [](const Action& a, const VisioMessage&) {
         EXPECT_EQ(a.get<int32_t>("pos"), 3);
         EXPECT_EQ(a.get<int32_t>("format"), 18);
         EXPECT_TRUE(a.get<bool>("keyframe"));
       }},
      {"audio output", std::make_shared<AudioOutputMessage>(2, true), ActionType::AudioOutput,
       [](const Action& a, const VisioMessage&) {
         EXPECT_TRUE(a.get<bool>("speech"));
         EXPECT_EQ(a.get<int32_t>("format"), 2);
       }},
      {"user status", std::make_shared<UserStatusMessage>("peer", true), ActionType::UserStatus,
       [](const Action& a, const VisioMessage&) {
         EXPECT_EQ(a.get<std::string>("login"), "peer");
         EXPECT_TRUE(a.get<bool>("present"));
       }},
  };
  for (const MessageCase& message : cases) {
    SCOPED_TRACE(message.name);
    const std::vector<ActionPtr> given = notificationsOf(message.message);
    // Stops the test here on a wrong count, because the next lines read the first element.
    ASSERT_EQ(given.size(), 1u);
    EXPECT_TRUE(given[0]->is(message.notification));
    // Calling an empty std::function throws, hence the test before the call.
    if (message.check) message.check(*given[0], *message.message);
  }
}

struct LoggedCase {
  std::string name;
  std::shared_ptr<VisioMessage> message;
  std::string logLine;  // empty: no line at all about it
};

// The number in the log line is the message's type, as the case of type 99 shows. The last two
// rows carry known types in an object of another class, without the contact or the bytes, and they
// end up as unknown messages too.
TEST_F(VisioMessagesThreadTest, MessagesWithoutNotificationAreLoggedOrIgnored) {
  const std::vector<LoggedCase> cases = {
      {"server disconnects", std::make_shared<VisioMessage>(kServerDisconnects), "Unknown message 6"},
      {"receive progress", std::make_shared<ProgressMessage>(kReceiveProgress, 1, 2), "Unknown message 9"},
      {"zoom", std::make_shared<CameraZoomMessage>(3), ""},
      {"no rotation", std::make_shared<VisioMessage>(kCameraNoRotation), ""},
      {"rotation", std::make_shared<CameraRotateMessage>(10, 20), ""},
      {"unknown type", std::make_shared<VisioMessage>(99), "Unknown message 99"},
      {"a call without its contact", std::make_shared<VisioMessage>(kIncomingCall), "Unknown message 3"},
      {"an image without its bytes", std::make_shared<WhiteboardMessage>(kReceiveImage, 4), "Unknown message 16"},
  };
  for (const LoggedCase& logged : cases) {
    SCOPED_TRACE(logged.name);
    // A capture for each case keeps earlier "Unknown message" lines out of the cases that expect
    // none.
    testing_support::LogCapture log;
    // Once this returns, the marker has been notified, so the thread is done with the message and
    // its log line can be counted without waiting.
    EXPECT_TRUE(notificationsOf(logged.message).empty());
    if (logged.logLine.empty()) {
      EXPECT_EQ(log.countStartingWith("Unknown message"), 0u);
    } else {
      EXPECT_EQ(log.count(logged.logLine), 1u);
    }
  }
}

TEST_F(VisioMessagesThreadTest, ErrorsAndPresenceAreLogged) {
  testing_support::LogCapture log;
  notificationsOf(std::make_shared<ErrorMessage>(21, "Thread not started"));
  notificationsOf(std::make_shared<UserStatusMessage>("peer", false));
  EXPECT_TRUE(log.contains("Error: 21 (Thread not started)"));
  EXPECT_TRUE(log.contains("User status: peer"));
}

// A reported progress and the dialog value expected for it: 0 at the beginning, 1 on the way, 2 at
// the end.
struct ProgressStep {
  int32_t progress;
  int32_t total;
  int32_t dialog;  // -1: no notification
};

// The rows depend on their order, since whether an end is reported depends on what came before:
// the second 5000/5000 gives nothing, but after 0/5000 it gives 2 again. 0/0 counts as an end, not
// a beginning, and 3000/0 as on the way, being neither zero nor equal to its total.
TEST_F(VisioMessagesThreadTest, ProgressReportsBeginGoOnAndEndOnce) {
  const std::vector<ProgressStep> steps = {
      {0, 5000, 0},
      {2000, 5000, 1},
      {5000, 5000, 2},
      {5000, 5000, -1},
      // The same transfer again: its beginning makes its end reported again.
      {0, 5000, 0},
      {5000, 5000, 2},
      // An end at 0, a repeated one, and progress above a zero total.
      {0, 0, 2},
      {0, 0, -1},
      {3000, 0, 1},
  };
  for (const ProgressStep& step : steps) {
    SCOPED_TRACE(std::to_string(step.progress) + "/" + std::to_string(step.total));
    const std::vector<ActionPtr> given =
        notificationsOf(std::make_shared<ProgressMessage>(kSendProgress, step.progress, step.total));
    if (step.dialog < 0) {
      EXPECT_TRUE(given.empty());
      continue;
    }
    ASSERT_EQ(given.size(), 1u);
    EXPECT_EQ(given[0]->get<int32_t>("dialog"), step.dialog);
    EXPECT_EQ(given[0]->get<int32_t>("progress"), step.progress);
    EXPECT_EQ(given[0]->get<int32_t>("total"), step.total);
  }
}

// The hook runs inside the slot, so it sees the contacts and the codec exactly as they are when
// the notification is given. Looking after the fact would not tell which came first.
TEST_F(VisioMessagesThreadTest, TheCacheIsUpdatedBeforeACallAndThePositionsResetBeforeItsEnd) {
  VisioContacts* cache = VisioContacts::createInstance();
  cache->mergeContacts({contact("bob", "Bob", "Doctors")});
  VisioCodec::getInstance()->setActive(1, true);
  std::string nameWhenCalled;
  // Starts at the opposite of the expected value, so the test fails if the hook never sees the end
  // of the call.
  bool activeWhenEnded = true;
  notifications.setHook([&](const ActionPtr& notification) {
    if (notification->is(ActionType::Called)) nameWhenCalled = cache->getContact(0, 0)->name;
    if (notification->is(ActionType::CallEnded)) activeWhenEnded = VisioCodec::getInstance()->isActive(1);
  });

  // Same login as the cached contact but a new name, so "Robert" in the hook proves the cache was
  // updated first. Waiting for the marker also means that the hook is done before its variables
  // are read.
  notificationsOf(std::make_shared<ContactMessage>(kIncomingCall, contact("bob", "Robert", "Doctors")));
  notificationsOf(std::make_shared<VisioMessage>(kCallEnded));
  EXPECT_EQ(nameWhenCalled, "Robert");
  EXPECT_FALSE(activeWhenEnded);
}

// The hook throws before the notification is recorded, so the flash leaves nothing behind. That
// the marker still arrives shows the thread outlived the exception.
TEST_F(VisioMessagesThreadTest, AThrowingSlotIsLoggedAndTheNextMessageNotified) {
  testing_support::LogCapture log;
  notifications.setHook([](const ActionPtr& notification) {
    if (notification->is(ActionType::SwitchFlash)) throw std::runtime_error("screen gone");
  });
  EXPECT_TRUE(notificationsOf(std::make_shared<VisioMessage>(kCameraFlash)).empty());
  EXPECT_TRUE(log.contains("Exception catched from VisioMessagesThread thread: screen gone"));
}

// Thread counts are awaited because a thread takes its name, and disappears, some time after the
// call that causes it.
TEST_F(VisioMessagesThreadTest, StoppingEndsTheThreadAndStartingAgainPolls) {
  EXPECT_TRUE(testing_support::waitUntil([] { return testing_support::threadsNamed("VisioMessagesThread") == 1; }));
  messages->stopPolling();
  EXPECT_TRUE(testing_support::waitUntil([] { return testing_support::threadsNamed("VisioMessagesThread") == 0; }));
  messages->startPolling();
  // A second start while polling must not add a thread; the count of 1 below checks it.
  messages->startPolling();
  EXPECT_EQ(notificationsOf(std::make_shared<VisioMessage>(kServerLost)).size(), 1u);
  EXPECT_EQ(testing_support::threadsNamed("VisioMessagesThread"), 1u);
  // Destroying the object has to end the thread just as stopping does. The fixture's own reset
  // then finds nothing to release.
  messages.reset();
  EXPECT_TRUE(testing_support::waitUntil([] { return testing_support::threadsNamed("VisioMessagesThread") == 0; }));
}

}  // namespace
