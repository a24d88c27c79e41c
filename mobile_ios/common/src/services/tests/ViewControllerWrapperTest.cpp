/*
 * Drives the bridge between the conference client and the app's screens, with a fake client at one
 * end and recording screens and filer at the other. Answers enter through onReceiveAction and
 * notifications through onReceiveMessage, either called directly or produced by requests posted to
 * VisioActionsThread. Much of what the bridge does is posted to the main loop, which moves only
 * when a test runs it. A check before running the loop therefore shows what happened on the
 * calling thread, and one after it shows what was posted. The client pointer, folders and
 * singletons belong to the whole process, so the fixture sets them up and takes them down.
 */
#include "AudioClient.h"
#include "ContactSample.h"
#include "FakeVisioClient.h"
#include "Helpers.h"
#include "IBatchFiler.h"
#include "ICameraScreen.h"
#include "IMainScreen.h"
#include "IVisioClient.h"
#include "ImageBytes.h"
#include "LogCapture.h"
#include "MainLoopDriver.h"
#include "OperationGate.h"
#include "TestSupport.h"
#include "ViewControllerWrapper.h"
#include "VisioActionsThread.h"
#include "VisioCodec.h"
#include "VisioContacts.h"

#include "DataDirectory.h"
#include "FileOps.h"
#include "Paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testing_support::FakeVisioCall;
using testing_support::FakeVisioClient;
using testing_support::FakeVisioResults;
using ImageBytes = std::shared_ptr<const uint8_t[]>;

// Calls as text, in order, each marked when it did not run on the main thread.
class CallLog {
 public:
  // The thread is part of the text, so a call made on the wrong thread fails a plain comparison:
  // "onJoined (worker)" is not "onJoined".
  void add(const std::string& call) {
    const bool onMain = platform::mainLoop().isMainThread();
    std::lock_guard<std::mutex> guard(lock);
    entries.push_back(onMain ? call : call + " (worker)");
  }
  // Returns a copy, so a test can compare it while other threads go on adding.
  std::vector<std::string> all() const {
    std::lock_guard<std::mutex> guard(lock);
    return entries;
  }
  void clear() {
    std::lock_guard<std::mutex> guard(lock);
    entries.clear();
  }

 private:
  mutable std::mutex lock;
  std::vector<std::string> entries;
};

// Performs nothing and keeps each call's name; of a contact only the login is kept.
class RecordingMainScreen : public IMainScreen {
 public:
  void initialized() override { log.add("initialized"); }
  void onConnected() override { log.add("onConnected"); }
  void onConnectError() override { log.add("onConnectError"); }
  void onJoined() override { log.add("onJoined"); }
  void onShouldJoin() override { log.add("onShouldJoin"); }
  void onCalled() override { log.add("onCalled"); }
  void onUncalled() override { log.add("onUncalled"); }
  void hideCamera() override { log.add("hideCamera"); }
  void sendCurrentBatch() override { log.add("sendCurrentBatch"); }
  void disconnected() override { log.add("disconnected"); }
  void setContact(const VisioContact& contact) override { log.add("setContact " + contact.login); }

  CallLog log;
};

// Numbers are recorded as std::to_string gives them, so a fraction of 0.5 reads "setProgress
// 0.500000" and a whole number has no decimals.
class RecordingCameraScreen : public ICameraScreen {
 public:
  void setProgress(float fraction) override { log.add("setProgress " + std::to_string(fraction)); }
  void hideProgress(int32_t progress) override { log.add("hideProgress " + std::to_string(progress)); }
  void takePhoto(uint32_t whiteboardId) override { log.add("takePhoto " + std::to_string(whiteboardId)); }
  void switchFlash() override { log.add("switchFlash"); }
  void switchCamera() override { log.add("switchCamera"); }
  void updateGallery() override { log.add("updateGallery"); }
  void updateVideoPreviews() override { log.add("updateVideoPreviews"); }

  CallLog log;
};

// Both methods report success, as if the filing had worked. The bytes are logged as text, so tests
// can use readable words in place of a picture.
class RecordingFiler : public IBatchFiler {
 public:
  bool addPhotoToCurrentBatch(const std::vector<uint8_t>& jpeg) override {
    log.add("addPhotoToCurrentBatch " + std::string(jpeg.begin(), jpeg.end()));
    return true;
  }
  bool addTypeTextFileToCurrentBatch() override {
    log.add("addTypeTextFileToCurrentBatch");
    return true;
  }

  CallLog log;
};

// An answer has the type of the request it belongs to, and its "result" value tells whether the
// request worked.
ActionPtr answer(ActionType type, bool result) {
  ActionPtr action = std::make_shared<Action>(type);
  action->set<bool>("result", result);
  return action;
}

ActionPtr notification(ActionType type) { return std::make_shared<Action>(type); }

// The dialog value is the stage: the cases below use 0 for the beginning, 1 while it goes on and 2
// for the end.
ActionPtr progress(int32_t dialog, int32_t done, int32_t total) {
  ActionPtr action = notification(ActionType::Progress);
  action->set<int32_t>("dialog", dialog);
  action->set<int32_t>("progress", done);
  action->set<int32_t>("total", total);
  return action;
}

ActionPtr userStatus(const std::string& login, bool present) {
  ActionPtr action = notification(ActionType::UserStatus);
  action->set<std::string>("login", login);
  action->set<bool>("present", present);
  return action;
}

// The length travels as a value of its own, because a shared array does not know how many elements
// it has.
ActionPtr receivedImage(const std::string& bytes) {
  ActionPtr action = notification(ActionType::ReceivedImage);
  action->set<ImageBytes>("data", imageBytes(bytes));
  action->set<int32_t>("size", static_cast<int32_t>(bytes.size()));
  return action;
}

ActionPtr receivedPdf(const std::string& fileName, const std::string& bytes) {
  ActionPtr action = notification(ActionType::ReceivedPdf);
  action->set<ImageBytes>("data", imageBytes(bytes));
  action->set<int32_t>("size", static_cast<int32_t>(bytes.size()));
  action->set<std::string>("filename", fileName);
  action->set<int32_t>("selectedPage", 0);
  return action;
}

// Lists the wanted operations in the order the client got them, each followed by its arguments,
// such as "login alice secret". Other calls are passed over, so a test need not know all that the
// bridge asks of the client.
std::vector<std::string> operationsAmong(const FakeVisioClient& fake, const std::vector<std::string>& wanted) {
  std::vector<std::string> found;
  for (const FakeVisioCall& call : fake.calls()) {
    if (std::find(wanted.begin(), wanted.end(), call.operation) == wanted.end()) continue;
    std::string text = call.operation;
    for (const std::string& argument : call.arguments) text += " " + argument;
    found.push_back(text);
  }
  return found;
}

// A bridge over the fake conference client, with a data folder and a bundle of the test's own, recording screens
// and filer, and the main loop run by the test.
class ViewControllerWrapperTest : public ::testing::Test {
 protected:
  // Client, network kind and folders are set before the bridge is made, so it never works with
  // those of another test.
  ViewControllerWrapperTest() {
    setVisioClient(&fake);
    setIPv6OnlyNetwork(false);
    platform::setApplicationSupportDirectory(data.str());
    platform::readPathOptions({"--resources", bundle.str()});
    makeBridge();
  }

  ~ViewControllerWrapperTest() override {
    // The bridge goes first, since its threads still use the client and its destruction calls the
    // client once more. The client pointer is taken away only at the end, when nothing here needs
    // it.
    bridge.reset();
    VisioContacts::destroyInstance();
    AudioClient::destroyInstance();
    platform::readPathOptions({"--resources="});
    platform::setApplicationSupportDirectory("");
    setVisioClient(nullptr);
  }

  // A fresh bridge and recordings, the in-call screen shown.
  void makeBridge() {
    // The old bridge must go before the recordings are replaced, as it was made over the old
    // screen and filer. It also has to be gone before the new one is made, since both use the
    // single VisioActionsThread instance.
    bridge.reset();
    main = std::make_unique<RecordingMainScreen>();
    camera = std::make_shared<RecordingCameraScreen>();
    filer = std::make_unique<RecordingFiler>();
    bridge = std::make_unique<ViewControllerWrapper>(*main, *filer);
    bridge->setCameraViewController(camera);
    // Drops the calls made while the old bridge ended and the new one started, so a test sees only
    // its own.
    fake.clearCalls();
  }

  void runMainLoop() { loop->runUntilIdle(); }

  // Runs the main loop until the condition holds.
  bool runUntil(const std::function<bool()>& condition) {
    // The loop is run before each look at the condition: calls posted by the worker threads are
    // performed by nobody else, and waiting alone would never make the condition true.
    return testing_support::waitUntil([&] {
      runMainLoop();
      return condition();
    });
  }

  // Puts the bridge in a call by a successful join, then forgets the onJoined, joinMCU and
  // joinWhiteboard that this caused.
  void enterCall() {
    bridge->onReceiveAction(answer(ActionType::Join, true));
    runMainLoop();
    main->log.clear();
    fake.clearCalls();
  }

  fs::path mobile() const { return getMobileFolder(); }
  fs::path photos() const { return getPhotosFolder(); }

  // Members are destroyed in reverse order, so the folders and the loop outlast the fake client
  // and the recordings.
  testing_support::TemporaryDirectory data;
  testing_support::TemporaryDirectory bundle;
  testing_support::ScopedMainLoop loop;
  FakeVisioClient fake;
  std::unique_ptr<RecordingMainScreen> main;
  std::shared_ptr<RecordingCameraScreen> camera;
  std::unique_ptr<RecordingFiler> filer;
  std::unique_ptr<ViewControllerWrapper> bridge;
};

using Strings = std::vector<std::string>;

TEST_F(ViewControllerWrapperTest, InitCopiesTheBundlesCertificateOnlyWhenMissing) {
  struct InitCase {
    std::string name;
    std::optional<std::string> inBundle;
    std::optional<std::string> inDataFolder;
    std::optional<std::string> afterwards;
    std::string logged;
  };
  // In the second row the data folder already holds v1 and keeps it although the bundle offers v2.
  // In the third there is nothing to copy, which is logged, and the screen is still told that the
  // app is initialized.
  const std::vector<InitCase> cases = {
      {"absent: copied", "root v2", std::nullopt, "root v2", ""},
      {"present: untouched", "root v2", "root v1", "root v1", ""},
      {"none in the bundle", std::nullopt, std::nullopt, std::nullopt, "Unable to copy certificate to "},
  };
  for (const InitCase& init : cases) {
    SCOPED_TRACE(init.name);
    // Both places are emptied, or the file copied in the first row would count as present in the
    // next ones.
    fs::remove_all(mobile());
    fs::remove(bundle.path() / "RootCertificate.crt");
    if (init.inBundle) testing_support::writeFile(bundle.path() / "RootCertificate.crt", *init.inBundle);
    if (init.inDataFolder) {
      fs::create_directories(mobile());
      testing_support::writeFile(mobile() / "RootCertificate.crt", *init.inDataFolder);
    }
    makeBridge();
    testing_support::LogCapture log;

    bridge->onReceiveAction(answer(ActionType::Init, true));
    // The screen call is only posted so far; it appears once the loop has run.
    EXPECT_EQ(main->log.all(), Strings{});
    runMainLoop();

    EXPECT_EQ(fake.calls(), (std::vector<FakeVisioCall>{{"setDirectory", {mobile().string()}}}));
    EXPECT_EQ(main->log.all(), Strings{"initialized"});
    // The file is read as an optional, so a missing file compares equal to the empty value of the
    // third row.
    EXPECT_EQ(platform::fileops::readFile(mobile() / "RootCertificate.crt"), init.afterwards);
    if (!init.logged.empty()) {
      // Only the beginning of the line is compared, up to the full path.
      EXPECT_EQ(log.countStartingWith(init.logged + (mobile() / "RootCertificate.crt").string()), 1u);
    }
  }
}

TEST_F(ViewControllerWrapperTest, AnswersMoveTheStateCallTheClientAndPerformOnTheMainScreen) {
  struct AnswerCase {
    std::string name;
    bool ipv6Only;
    bool inCall;
    ActionPtr answer;
    Strings screen;
    Strings client;
    int32_t state;
  };
  const Strings clientOperations = {"joinMCU", "joinWhiteboard", "leaveMCU", "leaveWhiteboard", "login"};
  // A failed connection on an IPv6-only network is treated as connected: onConnected and state 2.
  // A hang-up in a call leaves the media server and the whiteboard and asks nothing of the screen;
  // out of a call it sends the batch and closes the camera, even with a false result. State 2
  // follows a login, 3 an answered disconnect and 4 a refused login.
  const std::vector<AnswerCase> cases = {
      {"connect failed", false, false, answer(ActionType::Connect, false), {}, {}, 1},
      {"connect failed, IPv6 only", true, false, answer(ActionType::Connect, false), {"onConnected"}, {}, 2},
      {"login", false, false, answer(ActionType::Login, true), {"onConnected"}, {}, 2},
      {"login failed", false, false, answer(ActionType::Login, false), {"onConnectError"}, {}, 4},
      {"disconnect", false, false, answer(ActionType::Disconnect, true), {}, {}, 3},
      {"join", false, false, answer(ActionType::Join, true), {"onJoined"}, {"joinMCU", "joinWhiteboard"}, 1},
      {"join failed", false, false, answer(ActionType::Join, false), {}, {}, 1},
      {"hang up in a call", false, true, answer(ActionType::HangUp, true), {}, {"leaveMCU", "leaveWhiteboard"}, 1},
      {"hang up out of one", false, false, answer(ActionType::HangUp, false), {"sendCurrentBatch", "hideCamera"}, {},
       1},
      {"quit", false, false, answer(ActionType::Quit, true), {}, {}, 1},
      {"get contacts", false, false, answer(ActionType::GetContacts, true), {}, {}, 1},
      {"call user", false, false, answer(ActionType::CallUser, true), {}, {}, 1},
      {"call users", false, false, answer(ActionType::CallUsers, true), {}, {}, 1},
      {"image sent", false, false, answer(ActionType::SendImage, true), {}, {}, 1},
  };
  for (const AnswerCase& answered : cases) {
    SCOPED_TRACE(answered.name);
    // State and in-call flag would otherwise carry over from the row before.
    makeBridge();
    setIPv6OnlyNetwork(answered.ipv6Only);
    if (answered.inCall) enterCall();

    bridge->onReceiveAction(answered.answer);
    EXPECT_EQ(main->log.all(), Strings{}) << "performed, not called";
    // Checked before the loop runs: the client is called at once on the thread that brings the
    // answer, unlike the screen.
    EXPECT_EQ(operationsAmong(fake, clientOperations), answered.client) << "on the answering thread";
    runMainLoop();

    EXPECT_EQ(main->log.all(), answered.screen);
    EXPECT_EQ(bridge->state(), answered.state);
    // Only a successful join ends in a call, so the row that starts in a call must have left it by
    // its hang-up.
    EXPECT_EQ(bridge->isInCall(), answered.answer->is(ActionType::Join) && answered.answer->get<bool>("result"));
    EXPECT_EQ(filer->log.all(), Strings{});
  }
}

TEST_F(ViewControllerWrapperTest, AJoinClearsTheDisconnectedFlag) {
  // The flag is set during the call itself, so no run of the main loop is needed before it is
  // read.
  bridge->onReceiveMessage(notification(ActionType::Disconnected));
  ASSERT_TRUE(bridge->isDisconnected());
  bridge->onReceiveAction(answer(ActionType::Join, true));
  EXPECT_FALSE(bridge->isDisconnected());
}

TEST_F(ViewControllerWrapperTest, AConnectionLogsInWithTheStoredCredentials) {
  bridge->setCredentials("alice", "secret");
  bridge->onReceiveAction(answer(ActionType::Connect, true));

  // onConnected comes from the answer to the login, not from that to the connection. Waiting for
  // it covers the whole chain: connection answered, login posted to the worker thread, login
  // answered, screen called.
  ASSERT_TRUE(runUntil([&] { return main->log.all() == Strings{"onConnected"}; }));
  EXPECT_EQ(operationsAmong(fake, {"login"}), Strings{"login alice secret"});
  EXPECT_EQ(bridge->state(), ViewControllerWrapper::Connected);
}

TEST_F(ViewControllerWrapperTest, AJoinJoinsTheMediaServerAndTheWhiteboardBeforeTheNextRequest) {
  VisioActionsThread* actions = VisioActionsThread::getInstance();
  // Both requests are queued back to back. The join's answer is handled on the requests' own
  // thread, so joinMCU and joinWhiteboard are done before the hang-up is taken up.
  actions->postJoin();
  actions->postHangUp();

  // leaveWhiteboard is the last client call of the hang-up. The screen log must hold onJoined
  // alone, since a hang-up answered in a call posts nothing to the main screen.
  ASSERT_TRUE(runUntil([&] { return main->log.all() == Strings{"onJoined"} && fake.count("leaveWhiteboard") == 1; }));
  EXPECT_EQ(operationsAmong(fake, {"joinQZLib", "joinMCU", "joinWhiteboard", "hangUp", "leaveMCU", "leaveWhiteboard"}),
            (Strings{"joinQZLib", "joinMCU", "joinWhiteboard", "hangUp false", "leaveMCU", "leaveWhiteboard"}));
  EXPECT_FALSE(bridge->isInCall());
}

TEST_F(ViewControllerWrapperTest, AnImageNotSentIsFiledIntoTheBatchOnTheMainLoop) {
  ActionPtr failed = answer(ActionType::SendImage, false);
  failed->set<ImageBytes>("data", imageBytes("jpeg bytes"));
  // The number of bytes in "jpeg bytes".
  failed->set<uint64_t>("size", 10);
  failed->set<uint32_t>("wbId", 3);

  bridge->onReceiveAction(failed);
  // The action gives up its bytes at once although the filing still waits for the main loop, so
  // the posted call has to hold them itself.
  EXPECT_EQ(failed->get<ImageBytes>("data"), nullptr) << "the request's buffer is let go";
  EXPECT_EQ(filer->log.all(), Strings{});
  runMainLoop();

  // The photo goes in before the type text file.
  EXPECT_EQ(filer->log.all(), (Strings{"addPhotoToCurrentBatch jpeg bytes", "addTypeTextFileToCurrentBatch"}));
}

TEST_F(ViewControllerWrapperTest, NotificationsCallTheScreens) {
  struct NotificationCase {
    std::string name;
    // Runs on the new bridge before the notification; null when the row needs nothing.
    std::function<void(ViewControllerWrapper&)> prepare;
    ActionPtr notification;
    Strings mainDirect;  // before the main loop runs
    // The log is not cleared between the two checks, so this list starts with the calls of
    // mainDirect. An incoming call shows the contact twice: once at once, once on the main loop.
    Strings mainScreen;
    Strings cameraScreen;
    Strings client;
  };
  ActionPtr called = notification(ActionType::Called);
  called->set<VisioContact>("contact", contact("bob", "Bob Martin", "Friends"));
  ActionPtr photo = notification(ActionType::TakePhoto);
  photo->set<uint32_t>("wbId", 7);
  // Used by two rows, with and without a name at its position.
  ActionPtr videoOf = [] {
    ActionPtr video = notification(ActionType::VideoOutput);
    video->set<int32_t>("pos", 1);
    video->set<int32_t>("format", 12);
    video->set<bool>("keyframe", true);
    return video;
  }();
  // The client counts video positions from 0 and the codec from 1: position 1 of the notification
  // is the codec's position 2, and the client is then asked for "setVideo 1 carol".
  const auto named = [](ViewControllerWrapper&) { VisioCodec::getInstance()->setName(2, "carol"); };
  // After a disconnection the user asked for, the loss of the server is expected, so the screen is
  // not told and the flag stays unset.
  const auto disconnectedOnRequest = [](ViewControllerWrapper& bridge) {
    bridge.setState(ViewControllerWrapper::DisconnectedOnRequest);
  };

  // The fraction is progress over total, held between 0 and 1: 5 of 10 gives 0.5, 15 of 10 gives 1
  // and -5 of 10 gives 0. A total of zero or less gives 0 instead of a division. At the end the
  // progress number itself is passed on, not a fraction.
  const std::vector<NotificationCase> cases = {
      {"should join", nullptr, notification(ActionType::ShouldJoin), {}, {"onShouldJoin"}, {}, {}},
      {"called", nullptr, called, {"setContact bob"}, {"setContact bob", "onCalled"}, {}, {}},
      {"progress begins", nullptr, progress(0, 0, 10), {}, {}, {"setProgress 0.000000"}, {}},
      {"progress goes on", nullptr, progress(1, 5, 10), {}, {}, {"setProgress 0.500000"}, {}},
      {"progress of no total", nullptr, progress(1, 5, 0), {}, {}, {"setProgress 0.000000"}, {}},
      {"progress of a negative total", nullptr, progress(1, 5, -2), {}, {}, {"setProgress 0.000000"}, {}},
      {"progress past the total", nullptr, progress(1, 15, 10), {}, {}, {"setProgress 1.000000"}, {}},
      {"progress below 0", nullptr, progress(1, -5, 10), {}, {}, {"setProgress 0.000000"}, {}},
      {"progress ends", nullptr, progress(2, 10, 10), {}, {}, {"hideProgress 10"}, {}},
      {"take photo", nullptr, photo, {}, {}, {"takePhoto 7"}, {}},
      {"switch flash", nullptr, notification(ActionType::SwitchFlash), {}, {}, {"switchFlash"}, {}},
      {"switch camera", nullptr, notification(ActionType::SwitchCamera), {}, {}, {"switchCamera"}, {}},
      {"server lost", nullptr, notification(ActionType::Disconnected), {}, {"disconnected"}, {}, {}},
      {"server lost after a disconnection", disconnectedOnRequest, notification(ActionType::Disconnected), {}, {}, {},
       {}},
      {"video of a named position", named, videoOf, {}, {}, {"updateVideoPreviews"}, {"setVideo 1 carol"}},
      {"video of an unnamed position", nullptr, videoOf, {}, {}, {}, {}},
      {"contacts updated", nullptr, notification(ActionType::ContactsUpdated), {}, {}, {}, {}},
      {"error", nullptr, notification(ActionType::Error), {}, {}, {}, {}},
      {"audio output", nullptr, notification(ActionType::AudioOutput), {}, {}, {}, {}},
  };
  for (const NotificationCase& notified : cases) {
    SCOPED_TRACE(notified.name);
    // The row of the unnamed position comes right after the named one and relies on a new bridge
    // starting without names.
    makeBridge();
    if (notified.prepare) notified.prepare(*bridge);

    bridge->onReceiveMessage(notified.notification);
    EXPECT_EQ(main->log.all(), notified.mainDirect);
    runMainLoop();

    EXPECT_EQ(main->log.all(), notified.mainScreen);
    EXPECT_EQ(camera->log.all(), notified.cameraScreen);
    EXPECT_EQ(operationsAmong(fake, {"setVideo", "unsetVideo"}), notified.client);
    // The flag goes together with the screen call: it is set only in the row where the main screen
    // hears of the loss.
    EXPECT_EQ(bridge->isDisconnected(), notified.mainScreen == Strings{"disconnected"});
  }
}

TEST_F(ViewControllerWrapperTest, TheEndOfACallHangsUpThenHidesTheCamera) {
  testing_support::OperationGate gate;
  // Holds the worker thread inside hangUp, so its answer cannot arrive before the first check of
  // the screen log.
  fake.setHook("hangUp", [&] { gate.pass(); });
  bridge->onReceiveMessage(notification(ActionType::CallEnded));
  // Proves that the end of the call did post a hang-up, and that it is now held.
  ASSERT_TRUE(gate.waitEntered());
  runMainLoop();
  EXPECT_EQ(main->log.all(), (Strings{"hideCamera", "onUncalled"}));

  // The hang-up's answer, out of a call, then sends the batch; the screen's close was asked already. A login
  // answered after it marks the end of what the hang-up performs.
  gate.open();
  VisioActionsThread::getInstance()->postLogin("marker", "marker");
  // Four calls are expected in all, and the last one is the marker's onConnected.
  ASSERT_TRUE(runUntil([&] { return main->log.all().size() >= 4; }));
  EXPECT_EQ(main->log.all(), (Strings{"hideCamera", "onUncalled", "sendCurrentBatch", "onConnected"}));
}

// The user's hang-up is answered in the call; the end of the call that follows posts a hang-up of its own, answered
// out of the call. Only one close reaches the main screen, whichever of the two asks first, and the next call's
// screen is closed again.
TEST_F(ViewControllerWrapperTest, EachCallsScreenIsClosedOnceWhenTheUserHangsUpBeforeTheEnd) {
  VisioActionsThread* actions = VisioActionsThread::getInstance();
  for (int call = 1; call <= 2; ++call) {
    SCOPED_TRACE("call " + std::to_string(call));
    main->log.clear();
    fake.clearCalls();
    actions->postJoin();
    actions->postHangUp();
    // The user's hang-up has to be answered while still in the call; only then does the end of the
    // call post its own hang-up out of it.
    ASSERT_TRUE(runUntil([&] { return fake.count("leaveWhiteboard") == 1; }));

    bridge->onReceiveMessage(notification(ActionType::CallEnded));
    // Queued behind the hang-up that the end of the call posts, so its onConnected shows that the
    // earlier answers have been handled.
    actions->postLogin("marker", "marker");
    Strings performed;
    ASSERT_TRUE(runUntil([&] {
      // The copy taken in the condition is kept, so the counts below use the very log that ended
      // the wait.
      performed = main->log.all();
      return !performed.empty() && performed.back() == "onConnected";
    }));
    // Calls are counted and not compared in order, because either side may be the first to ask for
    // the close.
    const auto count = [&](const std::string& call) { return std::count(performed.begin(), performed.end(), call); };
    EXPECT_EQ(count("hideCamera"), 1);
    EXPECT_EQ(count("sendCurrentBatch"), 1);
    EXPECT_EQ(count("onUncalled"), 1);
    EXPECT_FALSE(bridge->isInCall());
  }
}

TEST_F(ViewControllerWrapperTest, InCallScreenCallsWithNoScreenOrADroppedOneDoNothing) {
  // Each of these would call the in-call screen if there were one: progress, flash, gallery and
  // video previews.
  const std::vector<ActionPtr> inCall = {progress(1, 1, 2), notification(ActionType::SwitchFlash),
                                         receivedImage("image"), userStatus("dave", true)};
  bridge->setCameraViewController(nullptr);
  for (const ActionPtr& notified : inCall) bridge->onReceiveMessage(notified);
  runMainLoop();
  EXPECT_EQ(camera->log.all(), Strings{});

  // Dropped after the calls were posted, before the main loop gets to them.
  bridge->setCameraViewController(camera);
  for (const ActionPtr& notified : inCall) bridge->onReceiveMessage(notified);
  // Copied now, because the log goes away with the screen.
  const Strings direct = camera->log.all();
  // A weak pointer sees whether the screen is really gone without keeping it alive.
  std::weak_ptr<RecordingCameraScreen> held = camera;
  bridge->setCameraViewController(nullptr);
  camera.reset();
  runMainLoop();
  // Neither the bridge nor a posted call still owns the screen once the loop has run.
  EXPECT_TRUE(held.expired());
  // Only the change of presence calls the screen directly; the other three are posted and so find
  // no screen any more.
  EXPECT_EQ(direct, Strings{"updateVideoPreviews"});
}

TEST_F(ViewControllerWrapperTest, AReceivedImageIsStoredUnderTheDigestOfItsBytes) {
  bridge->onReceiveMessage(receivedImage("jpeg one"));
  // The same bytes give the same name, so the second image adds no file, yet the gallery is
  // updated again.
  bridge->onReceiveMessage(receivedImage("jpeg one"));
  runMainLoop();

  // The length 8 covers the letters of "jpeg one" without the zero that ends the literal.
  const std::string digest = md5Hex(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("jpeg one"), 8));
  EXPECT_EQ(platform::fileops::listFolder(photos()), Strings{digest + ".jpg"});
  EXPECT_EQ(platform::fileops::readFile(photos() / (digest + ".jpg")), "jpeg one");
  EXPECT_EQ(camera->log.all(), (Strings{"updateGallery", "updateGallery"}));
}

// The photos told, as their bytes, with the thread that told each.
class RecordingPhotoObserver : public ReceivedPhotoObserver {
 public:
  // The span does not own the bytes, so they are copied into the log during the call.
  void photoReceived(std::span<const uint8_t> photo) override {
    log.add(std::string(photo.begin(), photo.end()));
  }

  CallLog log;
};

TEST_F(ViewControllerWrapperTest, TheObserverIsToldOfEachReceivedPhotoFiledForTheGallery) {
  RecordingPhotoObserver observer;
  bridge->setReceivedPhotoObserver(&observer);
  // Notifications come on the client's messages thread.
  std::thread messages([&] {
    bridge->onReceiveMessage(receivedImage("jpeg one"));
    bridge->onReceiveMessage(receivedImage("jpeg two"));
    // A document is no photo.
    bridge->onReceiveMessage(receivedPdf("report.pdf", "%PDF-1.4"));
  });
  messages.join();
  // Joining the thread is enough and the main loop has not run: the observer is told on the thread
  // that brings the notification.
  EXPECT_EQ(observer.log.all(), (Strings{"jpeg one (worker)", "jpeg two (worker)"}));

  // A photo that could not be filed is not told; nor anything once the observer is unset.
  observer.log.clear();
  fs::remove_all(photos());
  // A plain file in the folder's place makes storing fail.
  testing_support::writeFile(photos(), "a file where the folder goes");
  bridge->onReceiveMessage(receivedImage("jpeg three"));
  // Clears the way again, so the fourth photo can be filed and its silence is due to the unset
  // observer alone.
  fs::remove(photos());
  bridge->setReceivedPhotoObserver(nullptr);
  bridge->onReceiveMessage(receivedImage("jpeg four"));
  runMainLoop();
  EXPECT_EQ(observer.log.all(), Strings{});
  // The one file is the fourth photo: the first two went with the folder and the third was never
  // stored.
  EXPECT_EQ(platform::fileops::listFolder(photos()).value_or(Strings{}).size(), 1u);
}

TEST_F(ViewControllerWrapperTest, AReceivedDocumentIsStoredDirectlyInThePhotosFolder) {
  struct PdfCase {
    std::string given;
    std::optional<std::string> stored;
  };
  // Only the part after the last slash is used, so "../AppKey.pem" is stored as AppKey.pem. A
  // document is refused when that part is empty, "." or "..", as with "folder/" and "a/..", or
  // when the name holds a zero byte or a line feed. The zero-byte name needs its length of 9, or
  // the string would end at "x.pdf".
  const std::vector<PdfCase> cases = {
      {"report.pdf", "report.pdf"},
      {"../AppKey.pem", "AppKey.pem"},
      {"/etc/cron.d/job", "job"},
      {"..", std::nullopt},
      {".", std::nullopt},
      {"", std::nullopt},
      {"folder/", std::nullopt},
      {"a/..", std::nullopt},
      {std::string("x.pdf\0.sh", 9), std::nullopt},
      {"line\nbreak.pdf", std::nullopt},
  };
  for (const PdfCase& pdf : cases) {
    SCOPED_TRACE(pdf.given);
    // Each row must start without files, since the folder listings are compared whole.
    fs::remove_all(mobile());
    camera->log.clear();
    testing_support::LogCapture log;

    bridge->onReceiveMessage(receivedPdf(pdf.given, "%PDF-1.4"));
    runMainLoop();

    const Strings inMobile = platform::fileops::listFolder(mobile()).value_or(Strings{});
    if (pdf.stored) {
      // Nothing may lie beside the photos folder, which shows that "../" did not lead one level
      // up.
      EXPECT_EQ(inMobile, Strings{"photos"});
      EXPECT_EQ(platform::fileops::listFolder(photos()), Strings{*pdf.stored});
      EXPECT_EQ(platform::fileops::readFile(photos() / *pdf.stored), "%PDF-1.4");
      EXPECT_EQ(camera->log.all(), Strings{"updateGallery"});
    } else {
      // A refusal comes before anything is written: not even the photos folder is made.
      EXPECT_EQ(inMobile, Strings{});
      EXPECT_EQ(camera->log.all(), Strings{});
      // The log gives the length of the name and not the name itself: 9 bytes for the one with the
      // zero byte.
      EXPECT_TRUE(log.contains("Received document refused: unusable file name of " + std::to_string(pdf.given.size()) +
                               " bytes"));
    }
  }
}

TEST_F(ViewControllerWrapperTest, PresenceGivesPositionsUpToTheMaximumNumberOfVideos) {
  struct Step {
    std::string login;
    bool present;
  };
  struct PresenceCase {
    std::string name;
    uint8_t maxVideos;
    bool inCall;
    std::vector<Step> steps;
    Strings names;  // positions 1 to 4
    std::vector<bool> active;
    Strings client;
    size_t previewUpdates;
  };
  // With a maximum of 2, a and b get positions 1 and 2 and c gets none, so there are two setVideo
  // calls and two preview updates. Out of a call, positions are given without asking the client
  // for video. Someone who leaves keeps the name at the position but is no longer active. In the
  // fifth row b takes the position a left, so a finds no room on coming back, and only three of
  // the four steps update the previews.
  const std::vector<PresenceCase> cases = {
      {"maximum 1", 1, false, {{"a", true}, {"b", true}}, {"a", "", "", ""}, {true, false, false, false}, {}, 1},
      {"maximum 2",
       2,
       true,
       {{"a", true}, {"b", true}, {"c", true}},
       {"a", "b", "", ""},
       {true, true, false, false},
       {"setVideo 0 a", "setVideo 1 b"},
       2},
      {"maximum 4",
       4,
       true,
       {{"a", true}, {"b", true}, {"c", true}, {"d", true}, {"e", true}},
       {"a", "b", "c", "d"},
       {true, true, true, true},
       {"setVideo 0 a", "setVideo 1 b", "setVideo 2 c", "setVideo 3 d"},
       4},
      {"leaving in a call",
       2,
       true,
       {{"a", true}, {"b", true}, {"a", false}},
       {"a", "b", "", ""},
       {false, true, false, false},
       {"setVideo 0 a", "setVideo 1 b", "unsetVideo 0"},
       3},
      {"a held position used again past the maximum",
       1,
       false,
       {{"a", true}, {"a", false}, {"b", true}, {"a", true}},
       {"b", "", "", ""},
       {true, false, false, false},
       {},
       3},
      {"leaving without a position", 2, true, {{"a", false}}, {"", "", "", ""}, {false, false, false, false}, {}, 0},
  };
  for (const PresenceCase& presence : cases) {
    SCOPED_TRACE(presence.name);
    makeBridge();
    // The limit is set before the first person appears.
    fake.script([&](FakeVisioResults& r) { r.maxVideos = presence.maxVideos; });
    if (presence.inCall) enterCall();

    for (const Step& step : presence.steps) bridge->onReceiveMessage(userStatus(step.login, step.present));

    VisioCodec& codec = *VisioCodec::getInstance();
    for (int32_t position = 1; position <= 4; ++position) {
      EXPECT_EQ(codec.getName(position), presence.names[position - 1]) << position;
      EXPECT_EQ(codec.isActive(position), presence.active[position - 1]) << position;
    }
    EXPECT_EQ(operationsAmong(fake, {"setVideo", "unsetVideo"}), presence.client);
    // The main loop has not run since the steps, so these updates were made directly by
    // onReceiveMessage.
    EXPECT_EQ(camera->log.all(), Strings(presence.previewUpdates, "updateVideoPreviews"));
  }
}

TEST_F(ViewControllerWrapperTest, AConnectionAnsweredDuringDestructionChainsNothing) {
  testing_support::OperationGate gate;
  // Stops the worker thread inside connect, so the answer is still to come when the destruction
  // starts.
  fake.setHook("connect", [&] { gate.pass(); });
  VisioActionsThread::getInstance()->postConnect("127.0.0.1", 4443);
  ASSERT_TRUE(gate.waitEntered());

  // The destruction may have to wait for the held request, so it runs on its own thread while this
  // one opens the gate.
  std::thread destroying([&] { bridge.reset(); });
  // The gate may open only after the instance is gone; otherwise the answer could come before the
  // destruction began and would rightly post a login.
  const bool instanceGone = testing_support::waitUntil([] { return VisioActionsThread::getInstance() == nullptr; });
  gate.open();
  destroying.join();

  // Checked only after the join: leaving the test earlier would destroy a joinable std::thread,
  // which ends the whole program.
  EXPECT_TRUE(instanceGone);
  EXPECT_EQ(fake.count("login"), 0u);
  // Performs whatever was still posted, which must not reach the destroyed bridge.
  runMainLoop();
}

TEST_F(ViewControllerWrapperTest, DestructionLeavesNoThreadAndDeletesTheClient) {
  VisioActionsThread::getInstance()->postInit();
  ASSERT_TRUE(runUntil([&] { return main->log.all() == Strings{"initialized"}; }));
  // The messages thread must be seen running first, or its absence at the end would prove nothing.
  ASSERT_TRUE(testing_support::waitUntil([] { return testing_support::threadsNamed("VisioMessagesThread") == 1; }));

  bridge.reset();

  EXPECT_EQ(VisioActionsThread::getInstance(), nullptr);
  // No other client call may follow, since destroyInstance ends the client.
  EXPECT_EQ(fake.operations().back(), "destroyInstance");
  // Waits instead of looking once, as an ended thread may take a moment to leave the system's
  // list.
  EXPECT_TRUE(testing_support::waitUntil([] {
    return testing_support::threadsNamed("VisioActionsThread") == 0 &&
           testing_support::threadsNamed("VisioMessagesThread") == 0;
  }));
  runMainLoop();
}

}  // namespace
