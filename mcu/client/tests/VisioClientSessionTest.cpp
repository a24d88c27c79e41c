/*
 * Runs the client core against a fake session server over a real TLS link and checks start, login,
 * contacts, session events, logout and session properties. The fixture shares one core, one system
 * and one server with each test; the usual order is startQZLib, connectQZLib, logoutQZLib,
 * stopQZLib. Session events enter through update() or a server push, wait in a queue, and become
 * messages only when getMessage() takes them, ahead of errors that wait in a queue of their own.
 * Many checks therefore end with one more getMessage() that must give nothing. A second fixture
 * starts the link without a login and loads codec settings from sessions.
 */
#include "CMediaType.h"
#include "Guid.h"
#include "InOrder.h"
#include "LogCapture.h"
#include "QZSession.h"
#include "SessionGlueFixture.h"
#include "TlsFramePeer.h"
#include "VisioClientError.h"
#include "VisioFormat.h"
#include "ZenCollection.h"
#include "ZenInt4.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using testing_support::FakeCall;
using testing_support::FakeReply;
using testing_support::inOrder;
using testing_support::LogCapture;
using testing_support::TestPki;
using testing_support::waitUntil;

// Session event tags.
constexpr unsigned char kDisconnectTag = 19;
constexpr unsigned char kContactTag = 254;

testing_support::FakeContact minimalContact(int32_t id, const std::string& login, int32_t status = 0) {
  testing_support::FakeContact contact;
  contact.id = id;
  contact.login = login;
  contact.status = status;
  return contact;
}

class VisioClientSessionTest : public SessionGlueTest {
 protected:
  // The codes of the calls in the order the server recorded them, for checks on sequence and on
  // calls that must not happen.
  std::vector<uint8_t> callCodes() const {
    std::vector<uint8_t> codes;
    for (const FakeCall& call : server.calls()) codes.push_back(call.code);
    return codes;
  }

  // The messages queued so far, taken one by one.
  std::vector<std::shared_ptr<VisioMessage>> takeMessages() {
    std::vector<std::shared_ptr<VisioMessage>> taken;
    while (std::shared_ptr<VisioMessage> message = core->getMessage()) taken.push_back(message);
    return taken;
  }

  // A failed assertion here leaves only this helper, not the test that called it, so the test's
  // own checks still run after a failed login.
  void startAndLogIn() {
    ASSERT_TRUE(core->startQZLib());
    ASSERT_TRUE(core->connectQZLib("alice", "secret"));
  }
};

TEST_F(VisioClientSessionTest, StartOpensTheLinkWithTheSettingsAndRunsTheSessionThread) {
  // The port has to be set before the start, which hands it on to the STUN manager.
  core->setLocalMediaPort(40123);
  ASSERT_TRUE(core->startQZLib());
  EXPECT_TRUE(core->isSessionThreadRunning());
  EXPECT_TRUE(system->IsLinkUp());
  EXPECT_EQ(system->GetSTUNManager().GetMediaPort(), 40123);
  EXPECT_EQ(system->GetReplyTimeout(), 15u);
  EXPECT_EQ(system->GetSessionManager().GetConnectionMode(), 2);
  EXPECT_FALSE(core->getMessage());
}

// A listener added again at the second start would turn one server push into two messages, so the
// check that nothing follows the first message is the point of this test.
TEST_F(VisioClientSessionTest, ASecondStartListensOnceToTheServersDisconnection) {
  ASSERT_TRUE(core->startQZLib());
  ASSERT_TRUE(core->stopQZLib());
  EXPECT_FALSE(core->isSessionThreadRunning());
  ASSERT_TRUE(core->startQZLib());
  // Waiting for the second connection makes sure that the push goes out on the new link and not
  // before it exists.
  ASSERT_TRUE(server.waitForConnections(2));
  ASSERT_TRUE(server.pushNotification(kDisconnectTag, ZenList(0)));
  std::shared_ptr<VisioMessage> message;
  // The push arrives on another thread, so the queue is polled. The message is kept inside the
  // condition because getMessage() removes it; a second call would not find it again.
  ASSERT_TRUE(waitUntil([&] { return (message = core->getMessage()) != nullptr; }));
  EXPECT_EQ(message->type, kServerDisconnects);
  EXPECT_FALSE(core->getMessage());
}

// Whatever makes the start fail, the outcome is the same: false, one log line, one queued error
// and no session thread left running.
TEST_F(VisioClientSessionTest, StartFailuresRaiseError25) {
  const testing_support::TestCredential otherCa = TestPki::makeCa("Other Root");
  // This certificate comes from the same CA as the server's, so only the host name can make the
  // connection fail.
  testing_support::TlsFramePeer otherHost(TestPki::makeLeaf(server.ca(), "elsewhere", {"elsewhere.example"}));
  uint16_t closedPort;
  {
    // The peer lives just long enough to obtain a port number; once the block ends nothing listens
    // there, which gives the unreachable server.
    testing_support::TlsFramePeer closed(TestPki::makeLeaf(server.ca(), "closed"));
    closedPort = closed.port();
  }
  const std::string ourRoot = testing_support::readFile(server.caFile());
  const struct {
    const char* name;
    uint16_t port;
    std::string root;  // empty: no root file
  } cases[] = {
      {"unreachable server", closedPort, ourRoot},
      {"server of another CA", server.port(), otherCa.certificatePem()},
      {"server of another host name", otherHost.port(), ourRoot},
      {"no root certificate", server.port(), ""},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // Removes the root file of the case before, so that the last case really runs without one.
    std::filesystem::remove(path("RootCertificate.crt"));
    if (!test.root.empty()) testing_support::writeFile(path("RootCertificate.crt"), test.root);
    core->setServer("127.0.0.1", test.port);
    LogCapture log;
    EXPECT_FALSE(core->startQZLib());
    EXPECT_EQ(errorCode(core->getMessage()), VISIO_ERROR_INITIALIZE_QZSYSTEM);
    EXPECT_FALSE(core->getMessage());
    EXPECT_EQ(log.countStartingWith("Exception while initializing QZLib: "), 1u);
    EXPECT_FALSE(core->isSessionThreadRunning());
  }
  // The second and fourth cases do reach for this server's port, yet no call may get through
  // before its certificate is accepted.
  EXPECT_TRUE(server.calls().empty());
}

TEST_F(VisioClientSessionTest, LoginMakesItsCallsInOrder) {
  LogCapture log;
  startAndLogIn();
  const std::vector<uint8_t> codes = callCodes();
  EXPECT_TRUE(inOrder(
      codes, {0, QZSystem::kSignCertificateCall, 3, QZSystem::kNetworkTypeCall, QZContactManager::kGetDirectoriesCall}))
      << ::testing::PrintToString(codes);
  // The network type travels as the first argument of its call and must be the value that the
  // system itself reports, 4.
  for (const FakeCall& call : server.calls()) {
    if (call.code != QZSystem::kNetworkTypeCall) continue;
    ASSERT_TRUE(call.arguments);
    const auto* type = call.arguments->getAs<ZenInt4>(0);
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->getValue(), 4);
  }
  EXPECT_EQ(system->GetNetworkType(), 4u);
  EXPECT_TRUE(system->GetCertificate().isValid());
  EXPECT_FALSE(core->getMessage());
  // The password stays out of the log.
  for (const std::string& line : log.lines()) EXPECT_EQ(line.find("secret"), std::string::npos) << line;
}

// A wrong password is an ordinary answer, not a failure of the client: it gives a log line and a
// false result, but no message for the user of the core. The login sequence also stops there, so
// call 3 is never made.
TEST_F(VisioClientSessionTest, ARefusedLoginIsLoggedWithoutAnError) {
  ASSERT_TRUE(core->startQZLib());
  LogCapture log;
  EXPECT_FALSE(core->connectQZLib("alice", "wrong"));
  EXPECT_TRUE(log.contains("Bad login or password for alice"));
  EXPECT_FALSE(core->getMessage());
  EXPECT_FALSE(inOrder(callCodes(), {3}));
  for (const std::string& line : log.lines()) EXPECT_EQ(line.find("wrong"), std::string::npos) << line;
}

TEST_F(VisioClientSessionTest, AFailedSigningIsLoggedAndTheLoginGoesOn) {
  // Only the signing call is refused, which shows that a missing certificate is logged but does
  // not hold back the calls after it.
  server.setHandler(QZSystem::kSignCertificateCall, [](const FakeCall&) { return FakeReply::refused(3); });
  LogCapture log;
  startAndLogIn();
  EXPECT_EQ(log.countStartingWith("Error while loading cert 2: "), 1u);
  EXPECT_TRUE(log.contains("Error while generating key and certificate"));
  EXPECT_TRUE(inOrder(callCodes(), {QZSystem::kSignCertificateCall, 3, QZSystem::kNetworkTypeCall,
                                    QZContactManager::kGetDirectoriesCall}));
  EXPECT_FALSE(core->getMessage());
}

TEST_F(VisioClientSessionTest, ContactsOfVisibleFoldersWithoutPartners) {
  testing_support::FakeContactBook book;
  // A folder is hidden when its name begins and ends with an underscore and has something in
  // between: "_temp_", "_ab_" and "___" drop out, while "_a", "a_" and the two-character "__"
  // stay. Their contacts go with them, so "hal" in "___" is not listed but "gus" in "__" is.
  book.folders = {{1, "Team", {11, 12}}, {2, "_temp_", {13}}, {3, "_ab_", {14}}, {4, "_a", {15}},
                  {5, "a_", {16}},       {6, "__", {17}},     {7, "___", {18}},  {8, "Empty", {}}};
  // The login "x_partner_y" sits in the visible folder "Team", so only its partner marking can
  // keep it off the list.
  book.contacts = {minimalContact(11, "bob", 2), minimalContact(12, "x_partner_y"), minimalContact(13, "tmp"),
                   minimalContact(14, "hidden"), minimalContact(15, "eve"),         minimalContact(16, "fay"),
                   minimalContact(17, "gus"),    minimalContact(18, "hal")};
  server.setContactBook(book);

  ASSERT_TRUE(core->startQZLib());
  // Before the login there are no contacts to give: the call returns false and leaves the list as
  // it was.
  std::vector<VisioContact> none;
  EXPECT_FALSE(core->getContacts(none));
  EXPECT_TRUE(none.empty());

  ASSERT_TRUE(core->connectQZLib("alice", "secret"));
  // An entry already in the list shows that getContacts appends to it and does not clear it.
  std::vector<VisioContact> contacts(1);
  contacts[0].login = "kept";
  ASSERT_TRUE(core->getContacts(contacts));
  std::vector<std::pair<std::string, std::string>> listed;
  for (const VisioContact& contact : contacts) listed.emplace_back(contact.login, contact.folder);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"kept", ""}, {"bob", "Team"}, {"eve", "_a"}, {"fay", "a_"}, {"gus", "__"}};
  EXPECT_EQ(listed, expected);
  EXPECT_EQ(contacts[1].status, 2);
}

TEST_F(VisioClientSessionTest, SessionEventsGiveTheirMessages) {
  testing_support::FakeContactBook book;
  book.folders = {{1, "Team", {11}}};
  book.contacts = {minimalContact(11, "bob", 1)};
  server.setContactBook(book);
  startAndLogIn();

  struct Case {
    const char* name;
    unsigned char tag;
    uint32_t id;
    uint32_t type;  // 0: no message
  };
  // A contact event gives a message only if its id belongs to a loaded contact: 11 is in the book,
  // 12 is not, and 0 stands for an event without an id. An unknown tag gives no message but leaves
  // two log lines.
  const Case cases[] = {
      {"server disconnects", kDisconnectTag, 0, kServerDisconnects},
      {"known contact changed", kContactTag, 11, kContactChanged},
      {"unknown contact changed", kContactTag, 12, 0},
      {"contact changed without id", kContactTag, 0, 0},
      {"tag nobody listens to", 42, 0, 0},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    LogCapture log;
    core->update(test.tag, idAsData(test.id));
    const std::shared_ptr<VisioMessage> message = core->getMessage();
    if (test.type == 0) {
      EXPECT_FALSE(message);
    } else {
      ASSERT_TRUE(message);
      EXPECT_EQ(message->type, test.type);
    }
    EXPECT_FALSE(core->getMessage());
    if (test.tag == 42) {
      EXPECT_TRUE(log.contains("QZLib tag 42 not processed"));
      EXPECT_TRUE(log.contains("Unknown message 42"));
    }
  }

  core->update(kContactTag, idAsData(11));
  const auto changed = std::dynamic_pointer_cast<ContactMessage>(core->getMessage());
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->contact.login, "bob");
  EXPECT_EQ(changed->contact.status, 1);
  // A change event carries the contact alone, so the folder stays empty although "bob" is in
  // "Team". Code that needs the folder has to take it from getContacts.
  EXPECT_EQ(changed->contact.folder, "");
}

TEST_F(VisioClientSessionTest, AfterTheServerIsLostEventsAreDroppedAndLoginRefused) {
  startAndLogIn();
  // All three events are queued before any is taken. The loss takes effect when its own event
  // comes out of the queue, so the event behind it still gives its message, while events added
  // later are dropped.
  core->update(kDisconnectTag, nullptr);
  core->update(kLostTag, nullptr);
  core->update(kDisconnectTag, nullptr);  // still queued: the loss is known once its event is taken
  EXPECT_EQ(core->getMessage()->type, kServerDisconnects);
  EXPECT_FALSE(core->isServerLost());
  EXPECT_EQ(core->getMessage()->type, kServerLost);
  EXPECT_TRUE(core->isServerLost());
  EXPECT_EQ(core->getMessage()->type, kServerDisconnects);
  core->update(kDisconnectTag, nullptr);
  core->update(kContactTag, idAsData(11));
  EXPECT_FALSE(core->getMessage());

  // With the server lost, login and logout must fail on the client side: an unchanged call count
  // proves that nothing was sent, and no error is queued either.
  const size_t callsBefore = server.calls().size();
  EXPECT_FALSE(core->connectQZLib("alice", "secret"));
  EXPECT_FALSE(core->logoutQZLib());
  EXPECT_EQ(server.calls().size(), callsBefore);
  EXPECT_FALSE(core->getMessage());

  // A new start clears the loss.
  ASSERT_TRUE(core->stopQZLib());
  ASSERT_TRUE(core->startQZLib());
  EXPECT_FALSE(core->isServerLost());
  core->update(kDisconnectTag, nullptr);
  EXPECT_EQ(core->getMessage()->type, kServerDisconnects);
}

TEST_F(VisioClientSessionTest, AnEventsMessageComesBeforeAQueuedError) {
  // The error is queued first but comes out second, because getMessage() looks at the session
  // events before the queue of ready messages.
  core->printError(VISIO_ERROR_CONNECT);
  core->update(kDisconnectTag, nullptr);
  EXPECT_EQ(core->getMessage()->type, kServerDisconnects);
  EXPECT_EQ(errorCode(core->getMessage()), VISIO_ERROR_CONNECT);
  EXPECT_FALSE(core->getMessage());
}

TEST_F(VisioClientSessionTest, TwoThreadsDrainingTakeEachEventOnce) {
  constexpr int kEvents = 1000;
  // Every other event gives a message: an event taken twice or lost changes the count.
  for (int index = 0; index < kEvents; ++index) {
    // Even indexes give a message and odd ones, contact events without data, give none, so 1000
    // events must add up to exactly 500 messages.
    core->update(index % 2 == 0 ? kDisconnectTag : kContactTag, nullptr);
  }
  std::atomic<int> messages{0};
  // Each thread may take every event: together they take them all.
  auto drain = [&] {
    // A false result may just mean an event without a message, so a thread cannot stop at the
    // first one. The fixed number of rounds lets either thread empty the queue alone if the other
    // gets no turn.
    for (int round = 0; round < kEvents; ++round) {
      if (core->processQZMessage()) ++messages;
    }
  };
  std::thread other(drain);
  drain();
  other.join();
  EXPECT_EQ(messages, kEvents / 2);
  EXPECT_FALSE(core->getMessage());
}

TEST_F(VisioClientSessionTest, LogoutDrainsThenStopEndsTheThread) {
  startAndLogIn();
  // Leaves one pending event, one queued error and one present participant behind, so that the
  // logout has something to clear in each place.
  core->update(kDisconnectTag, nullptr);
  core->printError(VISIO_ERROR_CONNECT);
  core->setPresence(7, true);
  EXPECT_TRUE(core->logoutQZLib());
  EXPECT_FALSE(core->getMessage());
  EXPECT_EQ(core->getParticipantCount(), 0);
  EXPECT_TRUE(server.waitForCall(QZSystem::kDisconnectCall));
  EXPECT_FALSE(system->GetContactManager().IsLoaded());
  // No longer listening to the contacts.
  system->GetContactManager().RaiseEvent(kContactTag, 11);
  EXPECT_FALSE(core->getMessage());

  EXPECT_TRUE(core->stopQZLib());
  EXPECT_FALSE(core->isSessionThreadRunning());
  EXPECT_FALSE(system->IsLinkUp());
  // A second stop finds nothing running and still reports success, so callers may stop without
  // checking the state first.
  EXPECT_TRUE(core->stopQZLib());
}

// Session properties as the session's codec settings give them, observed through the input media types.
class SessionPropertiesTest : public VisioClientSessionTest {
 protected:
  // Starts the link but does not log in, so the server has no calls on record when a test begins.
  // If the start fails, the test body is skipped.
  void SetUp() override { ASSERT_TRUE(core->startQZLib()); }

  // A session the server listed, with or without video, whose codecs the double answers with these names.
  bool load(const std::string& video, const std::string& audio, bool withVideo = true) {
    // Changes only the codec names and puts the rest back, so a width or frame rate that a test
    // set before still applies. The fresh id gives each load a session of its own.
    testing_support::FakeSessions sessions = server.sessions();
    sessions.videoCodec = video;
    sessions.audioCodec = audio;
    server.setSessions(sessions);
    auto session = std::make_shared<QZSession>(*system, ++lastId, ZenString("bob"), 0, withVideo ? 1 : 0);
    return core->loadSessionProperties(session);
  }

  // The FOURCC of the video input type the session's video format gives; 0 when none.
  uint32_t videoFourcc() {
    CMediaType type;
    if (!core->convertVideoFormatToCompression(&type)) return 0;
    for (uint32_t format : {visio_format::kXviD, visio_format::kAVC1}) {
      if (type.subType == Guid::fromFourCC(visio_format::fourcc(format))) return format;
    }
    // A subtype that is neither of the two gives a value that matches no expected format, so it
    // cannot be mistaken for "none", which is 0.
    return UINT32_MAX;
  }

  // The conversion succeeds only when a supported audio format is stored, and Speex is the one
  // that these tests load successfully.
  bool audioIsSpeex() {
    CMediaType type;
    return core->convertAudioFormatToCompression(&type);
  }

  uint32_t lastId = 100;
};

TEST_F(SessionPropertiesTest, VideoCodecNamesGiveTheirFormats) {
  struct Case {
    const char* name;
    uint32_t format;  // 0: unsupported
  };
  // The two families match differently. "XviD" is compared by its beginning and with its exact
  // case, so "XviD-x" passes but "xvid" and "aXviD" do not. The H264, X264 and AVC1 names ignore
  // case but must match whole, so "H2640" and "avc" fail.
  const Case cases[] = {
      {"XviD", visio_format::kXviD},
      {"XviD-x", visio_format::kXviD},
      {"xvid", 0},
      {"aXviD", 0},
      {"H2640", 0},
      {"H264", visio_format::kAVC1},
      {"h264", visio_format::kAVC1},
      {"x264", visio_format::kAVC1},
      {"X264", visio_format::kAVC1},
      {"AVC1", visio_format::kAVC1},
      {"avc1", visio_format::kAVC1},
      {"avc", 0},
      {"", 0},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // A known format first, so that an unsupported name shows it is left as it was.
    ASSERT_TRUE(load(test.format == visio_format::kXviD ? "H264" : "XviD", "Speex"));
    const uint32_t before = videoFourcc();
    LogCapture log;
    EXPECT_EQ(load(test.name, "Speex"), test.format != 0);
    EXPECT_EQ(videoFourcc(), test.format != 0 ? test.format : before);
    EXPECT_EQ(log.contains(std::string("Unsupported video format ") + test.name), test.format == 0);
    // The settings are logged for unsupported names too, so the line shows what the server sent
    // even when the load fails.
    EXPECT_TRUE(log.contains(std::string("Video: ") + test.name + " 320x240@15 - 256 kbps - 30 interval"));
  }
}

TEST_F(SessionPropertiesTest, AudioOtherThanSpeexFailsAfterTheVideoIsStored) {
  LogCapture log;
  // The audio name is also matched by its beginning, with exact case: "Speex wideband" passes,
  // "speex" below does not.
  EXPECT_TRUE(load("H264", "Speex wideband"));
  EXPECT_TRUE(audioIsSpeex());
  EXPECT_TRUE(log.contains("Audio: Speex wideband 16000 Hz 16 bits - 24 kbps"));

  testing_support::FakeSessions sessions = server.sessions();
  sessions.width = 640;
  sessions.height = 480;
  server.setSessions(sessions);
  // The load returns false for the audio, yet the new size and video format are already stored. A
  // caller must not take false to mean that nothing changed.
  EXPECT_FALSE(load("XviD", "speex"));
  EXPECT_TRUE(log.contains("Unsupported audio format speex"));
  EXPECT_EQ(core->getVideoWidth(), 640);
  EXPECT_EQ(core->getVideoHeight(), 480);
  EXPECT_EQ(videoFourcc(), visio_format::kXviD);
}

TEST_F(SessionPropertiesTest, ASessionWithoutVideoKeepsThePreviousVideo) {
  ASSERT_TRUE(load("XviD", "Speex"));
  testing_support::FakeSessions sessions = server.sessions();
  // The server now offers 640 and 30, but a session without video must not pick them up: 320, 15
  // and XviD stay from the first load.
  sessions.width = 640;
  sessions.frameRate = 30;
  server.setSessions(sessions);
  LogCapture log;
  EXPECT_TRUE(load("H264", "Speex", false));
  EXPECT_EQ(log.countStartingWith("Video: "), 0u);
  EXPECT_EQ(core->getVideoWidth(), 320);
  EXPECT_EQ(core->getVideoFps(), 15);
  EXPECT_EQ(videoFourcc(), visio_format::kXviD);
  const std::vector<FakeCall> calls = server.calls();
  // One call with code 2 per load: the settings are asked of the server even when the session has
  // no video.
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const FakeCall& call) { return call.code == 2; }), 2);
}

TEST_F(SessionPropertiesTest, NoSessionIsError15AndALostServerReadsNothing) {
  EXPECT_FALSE(core->loadSessionProperties(nullptr));
  EXPECT_EQ(errorCode(core->getMessage()), VISIO_ERROR_SESSION_UNDEFINED);
  core->update(kLostTag, nullptr);
  // Taking the event is what marks the server as lost; while it is still queued, the load would go
  // on to the server.
  core->getMessage();
  EXPECT_FALSE(load("H264", "Speex"));
  // Unlike a null session, a lost server makes the load fail silently, with no error queued and no
  // call made.
  EXPECT_FALSE(core->getMessage());
  EXPECT_TRUE(server.calls().empty());
}

}  // namespace
