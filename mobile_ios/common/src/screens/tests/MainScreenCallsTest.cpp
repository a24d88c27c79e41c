#include "MainScreenTest.h"

#include "AudioClient.h"
#include "CallContactsViewController.h"
#include "Helpers.h"
#include "LogCapture.h"
#include "OperationGate.h"
#include "VisioActionsThread.h"
#include "VisioCodec.h"
#include "VisioContacts.h"
#include "VisioMessage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace screens_test {
namespace {

VisioContact caller(const std::string& login, bool twilio, const std::string& phoneNumber) {
  VisioContact contact;
  contact.login = login;
  contact.name = "Dr " + login;
  contact.folder = "Clinic";
  contact.phonenumber = phoneNumber;
  contact.twilio = twilio;
  return contact;
}

VisioContactEntry chosen(const std::string& login, const std::string& email = "", const std::string& server = "") {
  VisioContactEntry entry;
  static_cast<VisioContact&>(entry) = caller(login, false, "");
  entry.email = email;
  entry.emailServer = server;
  entry.selected = true;
  return entry;
}

// Every value of the query's key, in order.
std::vector<std::string> values(const testing_support::ReceivedRequest& request, const std::string& key) {
  std::vector<std::string> found;
  for (const auto& [name, value] : request.query) {
    if (name == key) found.push_back(value);
  }
  return found;
}

class MainScreenCallsTest : public MainScreenTest {
 protected:
  // The main screen shown with a remembered login, logged in to the web service and connected to the session
  // server, with nothing presented over it.
  void showConnected() {
    preferences.setBool("licenseAccepted", true);
    preferences.setString("login", "dr.house");
    preferences.setString("password", "secret");
    scriptLoginReply();
    showScreen();
    waitUntilConnected();
    settleRequests();
    ASSERT_EQ(screen->presentedViewController(), nullptr);
  }

  // An incoming call from the contact, through the conference client's messages and the bridge.
  void ring(const VisioContact& contact) {
    fake.pushMessage(std::make_shared<ContactMessage>(kIncomingCall, contact));
    ASSERT_TRUE(runUntil([&] { return screen->vCallButton->isCalled(); }));
  }

  // The conference client's message went through the bridge: a later incoming call has reached the screen.
  void passThroughBridge(std::shared_ptr<VisioMessage> message) {
    screen->onUncalled();
    fake.pushMessage(std::move(message));
    ring(caller("marker", false, ""));
    screen->onUncalled();
  }

  void waitFor(const std::string& operation, size_t count) {
    ASSERT_TRUE(runUntil([&] { return fake.count(operation) >= count; })) << operation;
  }

  static AudioClient& audio() { return *AudioClient::getInstance(); }
};

// Incoming call, answered, then ended by the server: ring tone, call button, in-call screen and its closing.
TEST_F(MainScreenCallsTest, AnsweredCallOpensTheInCallScreenAndItsEndClosesIt) {
  showConnected();
  fake.script([](testing_support::FakeVisioResults& results) { results.whiteboardId = 4242; });
  testing_support::LogCapture log;

  ring(caller("bob", false, ""));
  EXPECT_EQ(screen->contact().login, "bob");
  ASSERT_TRUE(screen->player);
  EXPECT_TRUE(screen->player->isPlaying());
  EXPECT_EQ(screen->player->numberOfLoops(), -1);

  driver->tap(*screen->vCallButton);
  EXPECT_FALSE(screen->player->isPlaying());
  ASSERT_TRUE(runUntil([&] { return presented<StubInCallScreen>() != nullptr; }));
  ASSERT_EQ(inCallScreens.size(), 1u);
  const auto inCall = inCallScreens[0];
  EXPECT_EQ(fake.count("joinQZLib"), 1u);
  EXPECT_FALSE(inCall->madeOffline);
  EXPECT_EQ(inCall->modalTransitionStyle(), ui::ModalTransitionStyle::kCrossDissolve);
  EXPECT_EQ(inCall->delegate.lock(), screen);
  EXPECT_EQ(audio().getSessionId(), 4242u);
  EXPECT_EQ(log.count("Twilio session ID 4242"), 1u);

  // The bridge hands the in-call screen the server's requests.
  passThroughBridge(std::make_shared<VisioMessage>(kCameraFlash));
  EXPECT_EQ(inCall->calls(), std::vector<std::string>{"switchFlash"});

  ring(caller("bob", false, ""));
  fake.pushMessage(std::make_shared<VisioMessage>(kCallEnded));
  ASSERT_TRUE(runUntil([&] { return !screen->vCallButton->isCalled() && !screen->cameraViewController; }));
  settle();
  EXPECT_EQ(screen->presentedViewController(), nullptr);
  EXPECT_FALSE(screen->player->isPlaying());
  EXPECT_EQ(inCall->calls(), (std::vector<std::string>{"switchFlash", "stopVideo", "stopAudio"}));
  waitFor("hangUp", 1);

  // Gone from the bridge too.
  passThroughBridge(std::make_shared<VisioMessage>(kCameraFlash));
  EXPECT_EQ(inCall->calls().size(), 3u);
}

TEST_F(MainScreenCallsTest, CallButtonWhileRingingChoosesTheTelephoneRoadByTheCallersNumber) {
  showConnected();
  // The join is refused, so that no in-call screen comes between the cases.
  fake.script([](testing_support::FakeVisioResults& results) { results.joinQZLib = false; });
  struct Case {
    bool twilio;
    const char* number;
    bool dials;
  };
  const Case cases[] = {
      {true, "+41223334455", true},  {true, "0612345678", true},     {true, "12345", false},
      {true, "", false},             {false, "+41223334455", false}, {false, "0612345678", false},
  };
  size_t joins = 0;
  for (const Case& item : cases) {
    SCOPED_TRACE(std::string(item.number) + (item.twilio ? " telephony" : " application"));
    testing_support::LogCapture log;
    audio().setNumberToCall("+3300000000");
    audio().setCallAction(AudioClient::kCallNone);
    InCallScreen::setOfflineMode(true);
    fake.clearCalls();
    ring(caller("bob", item.twilio, item.number));

    driver->tap(*screen->vCallButton);
    waitFor("joinQZLib", 1);
    ++joins;
    EXPECT_FALSE(screen->player->isPlaying());
    EXPECT_FALSE(InCallScreen::offlineMode());
    EXPECT_EQ(screen->callee(), "Dr bob");
    const auto operations = fake.operations();
    const auto enabled = std::find(operations.begin(), operations.end(), "setWhiteboardEnabled");
    ASSERT_NE(enabled, operations.end());
    EXPECT_LT(enabled - operations.begin(),
              std::find(operations.begin(), operations.end(), "joinQZLib") - operations.begin());
    EXPECT_EQ(fake.calls()[enabled - operations.begin()].arguments, std::vector<std::string>{"true"});
    if (item.dials) {
      EXPECT_EQ(audio().getCallAction(), AudioClient::kCallDial);
      EXPECT_EQ(audio().getNumbersToCall(), std::vector<std::string>{normalizePhoneNumber(item.number, true)});
      EXPECT_TRUE(log.contains("onCallButtonClicked, dial"));
    } else {
      EXPECT_EQ(audio().getCallAction(), AudioClient::kCallJoinConference);
      EXPECT_TRUE(log.contains("onCallButtonClicked, join conference"));
    }
    screen->onUncalled();
  }
  EXPECT_TRUE(inCallScreens.empty());
}

TEST_F(MainScreenCallsTest, IdleCallButtonOpensThePickerOrTheOfflineScreenOrNothing) {
  showConnected();
  enum class Outcome { kPicker, kOffline, kNothing };
  struct Case {
    bool callRight;
    bool contactGroup;
    bool offlineWhiteboard;
    Outcome outcome;
  };
  const Case cases[] = {
      {true, false, false, Outcome::kPicker},   {false, true, false, Outcome::kPicker},
      {true, true, true, Outcome::kPicker},     {false, false, true, Outcome::kOffline},
      {false, false, false, Outcome::kNothing},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(std::to_string(item.callRight) + std::to_string(item.contactGroup) +
                 std::to_string(item.offlineWhiteboard));
    fake.script([&](testing_support::FakeVisioResults& results) { results.canCall = item.callRight; });
    VisioContacts::getInstance()->mergeContacts(item.contactGroup ? std::vector<VisioContact>{caller("bob", false, "")}
                                                                  : std::vector<VisioContact>{});
    webClient->setOfflineUseWhiteboard(item.offlineWhiteboard);
    audio().setNumberToCall("+41223334455");
    audio().setCallAction(AudioClient::kCallJoinConference);
    InCallScreen::setOfflineMode(false);
    inCallScreens.clear();

    driver->tap(*screen->vCallButton);
    EXPECT_TRUE(audio().getNumbersToCall().empty());
    EXPECT_EQ(audio().getCallAction(), AudioClient::kCallNone);
    const auto picker = presented<CallContactsViewController>();
    EXPECT_EQ(picker != nullptr, item.outcome == Outcome::kPicker);
    if (picker) {
      EXPECT_EQ(picker->delegate.lock(), screen);
      EXPECT_EQ(picker->modalTransitionStyle(), ui::ModalTransitionStyle::kCrossDissolve);
    }
    EXPECT_EQ(inCallScreens.size(), item.outcome == Outcome::kOffline ? 1u : 0u);
    if (item.outcome == Outcome::kOffline) {
      EXPECT_EQ(presented<StubInCallScreen>(), inCallScreens[0]);
      EXPECT_TRUE(inCallScreens[0]->madeOffline);
      screen->hideCamera();
    }
    if (picker) picker->onCancelClicked();
    if (item.outcome == Outcome::kNothing) {
      EXPECT_EQ(screen->presentedViewController(), nullptr);
    }
    settle();
    ASSERT_EQ(screen->presentedViewController(), nullptr);
  }
}

TEST_F(MainScreenCallsTest, CallListsTheMultipointContactsThenEachChosenLoginOnce) {
  showConnected();
  screen->onMultiPointContacts({"nurse", "bob"});
  InCallScreen::setOfflineMode(true);
  fake.clearCalls();
  VisioContactEntry telephony = chosen("carol");
  telephony.twilio = true;
  telephony.phonenumber = "+41223334455";

  screen->onCall({chosen("bob"), telephony, chosen("carol"), chosen("dave")});
  waitFor("callUsers", 1);
  const auto calls = fake.calls();
  const auto call = std::find_if(calls.begin(), calls.end(), [](const auto& made) { return made.operation == "callUsers"; });
  EXPECT_EQ(call->arguments, (std::vector<std::string>{"nurse", "bob", "carol", "dave"}));
  const auto enabled = std::find(calls.begin(), calls.end(), testing_support::FakeVisioCall{"setWhiteboardEnabled", {"true"}});
  EXPECT_LT(enabled, call);
  EXPECT_FALSE(InCallScreen::offlineMode());
  // The audio client had the choice: the one telephony contact is dialled.
  EXPECT_EQ(audio().getCallAction(), AudioClient::kCallDial);
  EXPECT_EQ(audio().getNumbersToCall(), std::vector<std::string>{"+41223334455"});
  // Busy while the call is placed, until the in-call screen opens.
  EXPECT_TRUE(screen->vProgress->isAnimating());
  EXPECT_FALSE(screen->vProgress->isHidden());
  screen->onJoined();
  settle();
  EXPECT_TRUE(screen->vProgress->isHidden());
  screen->hideCamera();
  settle();
  // The in-call screen says whom the call is with, by name, or by login for a contact without one.
  VisioContactEntry nameless = chosen("erin");
  nameless.name.clear();
  screen->onCall({chosen("bob"), nameless});
  EXPECT_EQ(screen->callee(), "Dr bob, erin");
}

TEST_F(MainScreenCallsTest, EmptyChoiceCallsNobodyAndOpensOffline) {
  showConnected();
  fake.script([](testing_support::FakeVisioResults& results) { results.joinQZLib = false; });
  fake.clearCalls();

  screen->onCall({});
  // A later request marks the queue's point: nothing came before it.
  screen->onShouldJoin();
  waitFor("joinQZLib", 1);
  EXPECT_EQ(fake.count("callUsers"), 0u);
  EXPECT_EQ(fake.count("setWhiteboardEnabled"), 0u);
  EXPECT_TRUE(InCallScreen::offlineMode());
}

// The video-link e-mail of a call carries that call's mail server, not the one of the call before.
TEST_F(MainScreenCallsTest, VideoLinkGoesToTheValidAddressesOnceThroughThisCallsServer) {
  showConnected();
  screen->onCall({chosen("alice", "alice@clinic.org", "mail-one")});
  // Two requests in flight at once may reach the service in either order.
  ASSERT_TRUE(runUntil([&] { return received("/endpoint.php", "email_rtmp_link").size() == 1; }));
  screen->onCall({
      chosen("bob", "bob@clinic.org"),
      chosen("carol", "not an address", "mail-two"),
      chosen("dave", "bob@clinic.org"),
      chosen("erin", "erin@lab.net", "mail-three"),
      chosen("frank", "", "mail-ignored"),
  });
  ASSERT_TRUE(runUntil([&] { return received("/endpoint.php", "email_rtmp_link").size() == 2; }));
  const auto links = received("/endpoint.php", "email_rtmp_link");
  EXPECT_EQ(values(links[0], "emails[]"), std::vector<std::string>{"alice@clinic.org"});
  EXPECT_EQ(values(links[0], "server"), std::vector<std::string>{"mail-one"});
  EXPECT_EQ(values(links[1], "email"), (std::vector<std::string>{"bob@clinic.org", "erin@lab.net"}));
  EXPECT_EQ(values(links[1], "server"), std::vector<std::string>{"mail-three"});
  waitFor("callUsers", 2);
}

TEST_F(MainScreenCallsTest, SendEmailOpensTheOfflineInCallScreenOnceThePickerHasGone) {
  showConnected();
  VisioContact carol = caller("carol", false, "");
  carol.email = "carol@clinic.org";
  carol.description = "email_server = mail-carol";
  VisioContacts::getInstance()->mergeContacts({carol});
  VisioContacts::getInstance()->setExpanded(0, true);
  VisioContacts::getInstance()->toggleSelection(0, 0);
  driver->tap(*screen->vCallButton);
  const auto picker = presented<CallContactsViewController>();
  ASSERT_TRUE(picker);

  picker->onSendEmailClicked();
  EXPECT_EQ(screen->nextAction(), ViewController::kOpenInCallScreen);
  EXPECT_TRUE(inCallScreens.empty());
  EXPECT_TRUE(InCallScreen::offlineMode());
  EXPECT_NE(webClient->emailParameter().find("carol%40clinic.org"), std::string::npos);
  EXPECT_EQ(webClient->getEmailServer(), "mail-carol");

  settle();
  ASSERT_EQ(inCallScreens.size(), 1u);
  EXPECT_EQ(presented<StubInCallScreen>(), inCallScreens[0]);
  EXPECT_TRUE(inCallScreens[0]->madeOffline);
  EXPECT_EQ(screen->nextAction(), ViewController::kNothing);
  EXPECT_EQ(fake.count("callUsers"), 0u);
}

// The user hangs up, the end of the call closes the in-call screen and the user opens the offline screen from the
// picker at once; the answer to the hang-up that the end of the call posted comes only then, and must not close
// the screen the user is taking photos on.
TEST_F(MainScreenCallsTest, TheHangUpAnsweredLateLeavesTheOfflineScreenOpenedMeanwhile) {
  showConnected();
  VisioContacts::getInstance()->mergeContacts({caller("carol", false, "")});
  VisioActionsThread& actions = *VisioActionsThread::getInstance();
  actions.postJoin();
  ASSERT_TRUE(runUntil([&] { return presented<StubInCallScreen>() != nullptr; }));
  ASSERT_EQ(inCallScreens.size(), 1u);
  const auto call = inCallScreens[0];

  // Shared with the hook, which the actions thread may still hold when the test ends early.
  auto gate = std::make_shared<testing_support::OperationGate>();
  auto hangUps = std::make_shared<std::atomic<int>>(0);
  fake.setHook("hangUp", [gate, hangUps] {
    if (++*hangUps == 2) gate->pass();
  });
  actions.postHangUp();
  waitFor("leaveWhiteboard", 1);
  fake.pushMessage(std::make_shared<VisioMessage>(kCallEnded));
  ASSERT_TRUE(gate->waitEntered());
  ASSERT_TRUE(runUntil([&] { return !screen->cameraViewController; }));
  settle();
  ASSERT_EQ(screen->presentedViewController(), nullptr);

  driver->tap(*screen->vCallButton);
  const auto picker = presented<CallContactsViewController>();
  ASSERT_TRUE(picker);
  picker->onSendEmailClicked();
  settle();
  ASSERT_EQ(inCallScreens.size(), 2u);
  const auto offline = inCallScreens[1];
  ASSERT_TRUE(offline->madeOffline);
  ASSERT_EQ(presented<StubInCallScreen>(), offline);

  // The answer asks for the batch to be sent, and for nothing else.
  gate->open();
  ASSERT_TRUE(runUntil([&] {
    return screen->nextAction() == ViewController::kSendCurrentBatch || screen->cameraViewController != offline;
  }));
  settle();
  EXPECT_EQ(presented<StubInCallScreen>(), offline);
  EXPECT_EQ(screen->cameraViewController, offline);
  EXPECT_EQ(offline->calls(), std::vector<std::string>{});
  EXPECT_EQ(call->calls(), (std::vector<std::string>{"stopVideo", "stopAudio"}));
}

// A join answered while the picker is still on its way out: the in-call screen follows once it has gone.
TEST_F(MainScreenCallsTest, JoinedWhileAScreenIsUpOpensTheInCallScreenAtTheNextAppearance) {
  showConnected();
  driver->tap(*screen->vCallButton);
  const auto picker = presented<CallContactsViewController>();
  ASSERT_TRUE(picker);

  picker->onCancelClicked();
  ASSERT_TRUE(picker->isBeingDismissed());
  screen->onJoined();
  EXPECT_TRUE(inCallScreens.empty());
  EXPECT_EQ(screen->cameraViewController, nullptr);

  settle();
  ASSERT_EQ(inCallScreens.size(), 1u);
  EXPECT_EQ(presented<StubInCallScreen>(), inCallScreens[0]);
}

TEST_F(MainScreenCallsTest, JoinedTwiceMakesOneInCallScreenForANewBatch) {
  showConnected();
  ASSERT_TRUE(webClient->createBatch());
  fake.script([](testing_support::FakeVisioResults& results) { results.whiteboardId = 7; });

  screen->onJoined();
  screen->onJoined();
  settle();
  ASSERT_EQ(inCallScreens.size(), 1u);
  EXPECT_EQ(presented<StubInCallScreen>(), inCallScreens[0]);
  EXPECT_EQ(screen->cameraViewController, inCallScreens[0]);
  EXPECT_FALSE(webClient->currentBatch());
  EXPECT_EQ(audio().getSessionId(), 7u);
}

// The bridge's threads may ask for the in-call screen's closing: it runs on the main loop, and not at all once the
// main screen has gone.
TEST_F(MainScreenCallsTest, HideCameraFromAnotherThreadRunsOnTheMainLoop) {
  showConnected();
  screen->onJoined();
  settle();
  ASSERT_EQ(inCallScreens.size(), 1u);
  const auto inCall = inCallScreens[0];

  std::thread([&] { screen->hideCamera(); }).join();
  EXPECT_TRUE(inCall->calls().empty());
  EXPECT_EQ(screen->cameraViewController, inCall);
  settle();
  EXPECT_EQ(inCall->calls(), (std::vector<std::string>{"stopVideo", "stopAudio"}));
  EXPECT_EQ(screen->cameraViewController, nullptr);
  EXPECT_EQ(screen->presentedViewController(), nullptr);
  passThroughBridge(std::make_shared<VisioMessage>(kCameraSwitch));
  EXPECT_EQ(inCall->calls().size(), 2u);

  screen->onJoined();
  settle();
  ASSERT_EQ(inCallScreens.size(), 2u);
  std::thread([&] { screen->hideCamera(); }).join();
  window->setRootViewController(root);
  std::weak_ptr<ViewController> gone = screen;
  screen.reset();
  inCallScreens.clear();
  EXPECT_TRUE(gone.expired());
  settle();
}

// The in-call screen's own hang-up: it closes, and the batch of its photos is sent once the main screen shows.
TEST_F(MainScreenCallsTest, FinishedInCallScreenClosesAndItsBatchIsSentAtTheNextAppearance) {
  showConnected();
  screen->onJoined();
  settle();
  ASSERT_EQ(inCallScreens.size(), 1u);
  ASSERT_TRUE(webClient->createBatch());
  const std::string batch = *webClient->currentBatch();
  testing_support::LogCapture log;

  screen->sendCurrentBatch();
  EXPECT_EQ(screen->nextAction(), ViewController::kSendCurrentBatch);
  inCallScreens[0]->delegate.lock()->cameraViewControllerDidFinish(*inCallScreens[0]);
  EXPECT_EQ(screen->cameraViewController, nullptr);
  settle();
  EXPECT_EQ(screen->presentedViewController(), nullptr);
  EXPECT_EQ(screen->nextAction(), ViewController::kNothing);
  // The login reply named no upload address: the send stops there, having been asked for.
  EXPECT_TRUE(log.contains("No upload address, batch " + batch + " kept"));
}

// The hang-up's answer asks for the call's batch while the user is choosing the offline screen from the picker,
// before the choice (true) or after it: the offline screen opens and the call's batch is sent, neither in place of
// the other.
class MainScreenBatchAroundTheOfflineChoiceTest : public MainScreenCallsTest, public testing::WithParamInterface<bool> {};

TEST_P(MainScreenBatchAroundTheOfflineChoiceTest, TheCallsBatchIsSentAndTheOfflineScreenOpens) {
  const bool batchFirst = GetParam();
  showConnected();
  ASSERT_TRUE(webClient->createBatch());
  const std::string batch = *webClient->currentBatch();
  testing_support::LogCapture log;
  driver->tap(*screen->vCallButton);
  const auto picker = presented<CallContactsViewController>();
  ASSERT_TRUE(picker);

  if (batchFirst) screen->sendCurrentBatch();
  picker->onSendEmailClicked();
  if (!batchFirst) screen->sendCurrentBatch();
  settle();
  ASSERT_EQ(inCallScreens.size(), 1u);
  EXPECT_TRUE(inCallScreens[0]->madeOffline);
  EXPECT_EQ(presented<StubInCallScreen>(), inCallScreens[0]);
  EXPECT_EQ(screen->nextAction(), ViewController::kNothing);
  // The login reply named no upload address: the send stops there, having been asked for.
  EXPECT_TRUE(log.contains("No upload address, batch " + batch + " kept"));
}

INSTANTIATE_TEST_SUITE_P(BothOrders, MainScreenBatchAroundTheOfflineChoiceTest, testing::Bool());

TEST_F(MainScreenCallsTest, UncalledStopsTheRingAndForgetsTheVideoPositions) {
  showConnected();
  ring(caller("bob", false, ""));
  VisioCodec& codec = *VisioCodec::getInstance();
  codec.setName(1, "bob");
  codec.setActive(1, true);

  screen->onUncalled();
  EXPECT_FALSE(screen->vCallButton->isCalled());
  EXPECT_FALSE(screen->player->isPlaying());
  EXPECT_EQ(codec.getName(1), "");
  EXPECT_EQ(codec.getFirstActivePosition(), -1);

  // Ringing again starts the tone again.
  ring(caller("bob", false, ""));
  EXPECT_TRUE(screen->player->isPlaying());
}

TEST_F(MainScreenCallsTest, WithoutARingToneFileTheCallButtonAloneRingsAndItIsLoggedOnce) {
  std::filesystem::remove(bundle.path() / "incomingcall.wav");
  testing_support::LogCapture log;
  showConnected();
  EXPECT_FALSE(screen->player);
  fake.script([](testing_support::FakeVisioResults& results) { results.joinQZLib = false; });

  for (int call = 0; call < 2; ++call) {
    ring(caller("bob", false, ""));
    driver->tap(*screen->vCallButton);
    screen->onUncalled();
  }
  EXPECT_EQ(log.countStartingWith("No ring tone"), 1u);
}

// The bridge writes the calling contact on its messages thread while the main thread reads it.
TEST_F(MainScreenCallsTest, CallingContactIsWholeWhileTheMessagesThreadWritesIt) {
  showConnected();
  const VisioContact first = caller("bob", true, "+41223334455");
  VisioContact second = caller("a-much-longer-login-than-bob", false, "0612345678");
  second.email = "somebody@clinic.org";
  second.status = 2;
  screen->setContact(first);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int round = 0; round < 2000; ++round) screen->setContact(round % 2 == 0 ? second : first);
    done = true;
  });
  int reads = 0;
  int torn = 0;
  while (!done || reads == 0) {
    const VisioContact read = screen->contact();
    const bool whole = (read.login == first.login && read.phonenumber == first.phonenumber && read.twilio) ||
                       (read.login == second.login && read.email == second.email && read.status == 2 && !read.twilio);
    if (!whole) ++torn;
    ++reads;
  }
  writer.join();
  EXPECT_EQ(torn, 0);
}

TEST_F(MainScreenCallsTest, ScreenshotWhileRinging) {
  showConnected();
  ring(caller("bob", false, ""));
  settle();
  const auto image = screenshot("main_screen_ringing");
  EXPECT_EQ(image.width(), window->bounds().width);
  EXPECT_EQ(image.height(), window->bounds().height);
  const ui::Rect button = screen->vCallButton->frame();
  const auto disc = meanColour(image, {button.x + button.width * 0.12, button.y + button.height * 0.44, 6, 20});
  EXPECT_NEAR(disc.red, 200, 15);
  EXPECT_NEAR(disc.green, 60, 15);
  EXPECT_NEAR(disc.blue, 30, 15);
  // The message line holds text: darker than the background around it.
  const auto background = meanColour(image, {2, 2, 10, 10});
  const auto message = meanColour(image, screen->vMessageLabel->frame());
  EXPECT_LT(message.red + message.green + message.blue, background.red + background.green + background.blue - 3);
}

}  // namespace
}  // namespace screens_test
