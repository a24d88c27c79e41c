// The road of a call the conference client places, played on loopback by a test driver in the client core's
// order, without codecs, client messages or media threads: the session-server client against the session server
// double, then the media filter wrapper against the media server double, which the session's "MCU" service names.
// Both doubles are trusted through one test CA, the data folder's root certificate.
#include "CertificateRequest.h"
#include "FakeMediaServer.h"
#include "FakeSessionServer.h"
#include "LogCapture.h"
#include "MCUMsg.h"
#include "MediaTypeSamples.h"
#include "NetworkFilter.h"
#include "NetworkFilterWrapper.h"
#include "QZContactManager.h"
#include "QZContactRep.h"
#include "QZServicesInfo.h"
#include "QZSession.h"
#include "QZSessionManager.h"
#include "QZSystem.h"
#include "RecordingFilterListener.h"
#include "SubjectName.h"
#include "TlsTestSupport.h"
#include "ZenDatagramSocket.h"
#include "ZenListener.h"

#include <gtest/gtest.h>

#include <openssl/objects.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace {

using testing_support::FakeMediaServer;
using testing_support::FakeSessionServer;
using testing_support::FilterEvent;
using testing_support::waitUntil;
using Bytes = std::vector<uint8_t>;
using Kind = FilterEvent::Kind;

// Bob's id also appears in the expected logs at the end: the created session's callee list "{ 7 }"
// and the entering event "0:<session>/7".
constexpr int32_t kBob = 7;
constexpr int32_t kCarol = 8;
// The account's maximum number of videos: more than the client's four positions.
constexpr uint32_t kMaxVideos = 6;
// The client asks for six videos and the media server grants four, so each video frame it reflects
// reaches the listener four times, once on each port from 0 to 3.
constexpr uint8_t kPositions = 4;
constexpr char kTemporaryFolder[] = "ZentaviaMobileTemp";
// Id under which the media server double files the pings it receives; mediaServerSettled counts
// them to recognise its own marker.
constexpr uint32_t kPingId = 0;

// The session events the client core registers for, each as "tag:first/second" with the data it carries.
class CoreEvents : public ZenListener<unsigned char> {
 public:
  // What data means depends on the tag. For a user entering or leaving it points to a record, read
  // here during the callback; for a session added or closed the pointer's value is itself the
  // session id and must not be dereferenced; for another tag it is ignored and the text is the
  // bare number. With bob's id 7, a user entering session 5 under tag 0 gives "0:5/7".
  void update(unsigned char tag, void* data) override {
    std::string text = std::to_string(tag);
    if (tag == QZSessionManager::kUserEnteredEvent || tag == QZSessionManager::kUserLeftEvent) {
      const auto* record = static_cast<const QZSessionManager::SessionUser*>(data);
      text += ":" + std::to_string(record->sessionId) + "/" + std::to_string(record->userId);
    } else if (tag == QZSessionManager::kSessionAddedEvent || tag == QZSessionManager::kSessionClosedEvent) {
      text += ":" + std::to_string(reinterpret_cast<uintptr_t>(data));
    }
    // The text is built before the lock is taken, so the lock covers only the shared list, which
    // the test reads while events may still be arriving.
    std::lock_guard guard(lock);
    seen.push_back(text);
  }

  // Returns a copy made under the lock, so the caller can compare it while later events are still
  // being added.
  std::vector<std::string> events() {
    std::lock_guard guard(lock);
    return seen;
  }
  // Counts occurrences in the whole list since the start, not just new ones. To wait for a
  // repeated event, pass the total expected: the test waits for the session's "7:" event with a
  // count of 2.
  bool waitFor(const std::string& event, size_t count = 1) {
    return waitUntil([&] {
      std::lock_guard guard(lock);
      return static_cast<size_t>(std::count(seen.begin(), seen.end(), event)) >= count;
    });
  }

 private:
  std::mutex lock;
  std::vector<std::string> seen;
};

testing_support::FakeContact contactOf(int32_t id, const std::string& login) {
  testing_support::FakeContact contact;
  contact.id = id;
  contact.login = login;
  contact.status = 1;
  contact.networkType = 1;
  contact.firstIPv4 = "192.0.2." + std::to_string(id);
  contact.secondIPv4 = "10.0.0." + std::to_string(id);
  return contact;
}

// Byte i is seed + 13 * i modulo 256, so seed 1 gives 1, 14, 27 and so on. As 13 is odd, the
// pattern repeats only after 256 bytes; a fragment put back at a wrong place therefore changes the
// payload unless it is off by a multiple of 256, and a different seed for each frame tells frames
// apart.
Bytes payloadOf(size_t length, uint8_t seed) {
  Bytes bytes(length);
  for (size_t index = 0; index < length; ++index) bytes[index] = static_cast<uint8_t>(seed + index * 13);
  return bytes;
}

struct Road {
  const char* name;
  bool dtls;
  // The media server's public and private sockets as the service's two addresses, else its public socket as both.
  bool twoAddresses;
};

// GoogleTest finds this by argument-dependent lookup when it prints the parameter of a test;
// without it, a Road would be shown as raw bytes.
void PrintTo(const Road& road, std::ostream* out) { *out << road.name; }

class MediaRoadTest : public testing::TestWithParam<Road> {
 protected:
  // Sets up both servers before the client does anything. The order matters: the media server
  // needs its DTLS context at construction, the "MCU" service needs the media server's ports, and
  // the conference script needs the account and the id of the coming session.
  MediaRoadTest() {
    // One file serves both links: startAndLogIn builds the TLS context from it, and the test
    // passes it to the wrapper as the root certificate.
    std::filesystem::copy_file(sessionServer.caFile(), dataFile("RootCertificate.crt"));
    if (GetParam().dtls) {
      // The media server's certificate is signed by the session server double's CA, so the single
      // root in the data folder verifies both servers.
      const testing_support::TestCredentialFiles files =
          testing_support::TestPki::makeLeaf(sessionServer.ca(), "media").writeTo(dataFolder.path(), "media");
      mediaContext = testing_support::makeContext(ZEN_PROTOCOL_DTLS);
      mediaContext->useCertificateFiles(files.certificate.string(), files.key.string());
    }
    mediaServer = std::make_unique<FakeMediaServer>(true, mediaContext.get());

    testing_support::FakeAccount account = sessionServer.account();
    account.callRight = 2;
    // The limit of six comes back to the client through GetMaxVideos, which the test passes to
    // SetNumVideo; the media server then logs "videos 6 4".
    account.maxVideos = static_cast<int32_t>(kMaxVideos);
    sessionServer.setAccount(account);
    testing_support::FakeContactBook book;
    book.contacts = {contactOf(kBob, "bob"), contactOf(kCarol, "carol")};
    book.folders = {{1, "Friends", {kBob, kCarol}}};
    sessionServer.setContactBook(book);
    testing_support::FakeSessions sessions = sessionServer.sessions();
    // A reference into the local copy of the sessions: the changes below reach the server only
    // with setSessions.
    testing_support::FakeService& mcu = sessions.services.front();
    mcu.publicIPv4 = mcu.privateIPv4 = "127.0.0.1";
    mcu.publicIPv6 = mcu.privateIPv6 = mediaServer->address().hasIPv6() ? "::1" : "";
    mcu.publicPort = mediaServer->port(FakeMediaServer::Public);
    // Without two addresses both ports are the public one, so the client is given the same address
    // twice and the media server logs one authentication instead of two.
    mcu.privatePort = mediaServer->port(GetParam().twoAddresses ? FakeMediaServer::Private : FakeMediaServer::Public);
    sessionServer.setSessions(sessions);

    // The script holds the session id the server will give next, so it has to be set before the
    // call creates that session.
    mediaServer->playConference({.credentials = FakeMediaServer::Credentials{account.login, account.password,
                                                                             static_cast<uint32_t>(sessionId())},
                                 .videoFormat = testing_support::flatten(testing_support::videoType(FORMAT_VIDEOINFO)),
                                 .audioFormat = testing_support::flatten(testing_support::speexAudioType()),
                                 .callees = {"bob"}});
  }

  ~MediaRoadTest() override {
    // The fixture's own reference goes first, then the singleton's. This body runs before the
    // members are destroyed, so the TLS context, the event listener and the servers still exist
    // while the system is taken down.
    system.reset();
    QZSystem::ReleaseInstance();
  }

  std::string dataFile(const std::string& name) const { return (dataFolder.path() / name).string(); }
  // The id the next created session will get, not that of a current one; the test reads it once,
  // before calling.
  int32_t sessionId() const { return sessionServer.sessions().nextSessionId; }

  // Starting the session library and logging in, as the client core does.
  void startAndLogIn() {
    // The helpers that use ASSERT return void, and a fatal failure in them ends only the helper.
    // Callers wrap them in ASSERT_NO_FATAL_FAILURE so that the test stops too.
    const testing_support::FakeAccount account = sessionServer.account();
    // Kept in a member because the system is given only a raw pointer to it in Initialize.
    sessionContext = testing_support::makeClient(ZEN_PROTOCOL_TLS, dataFile("RootCertificate.crt"));
    system->GetSTUNManager().SetPort(0);
    system->Initialize(ZenInet(std::string("127.0.0.1")), sessionServer.port(), 2, sessionContext.get());
    system->GetSessionManager().SetGroupCallTimeout(0);
    system->SetLoopPeriod(100);
    system->SetReplyTimeout(15);
    // Registered before start, so that no disconnection from the very beginning goes unrecorded;
    // one would break the exact comparison of events at the end.
    for (unsigned char tag : {QZSystem::kDisconnectedEvent, kServerDisconnects}) system->addListener(tag, &events);
    ASSERT_TRUE(system->start());

    system->Connect(account.login, account.password);
    // The application key and the certificate the session server signs for it.
    ZenRSAKey& key = system->GetPrivateKey();
    // The key is generated in place, in the system's own key object, and the request below is made
    // from that same object. The signed certificate and the key saved with it therefore form a
    // pair, which the media connection later loads from these two files.
    key.generate(2048);
    pki::SubjectName subject;
    subject.setCommonName(account.login);
    system->SignCertificateRequest(pki::CertificateRequest(key, subject, NID_sha256));
    ASSERT_TRUE(system->GetCertificate().isValid());
    system->GetCertificate().save(dataFile("AppCert.crt"), true, false);
    key.save(dataFile("AppKey.pem"), true, false);
    system->LoadProfile();
    system->SetNetworkType(4);
    system->GetContactManager().LoadDirectories();
    system->GetContactManager().addListener(kContactChanged, &events);
    // Listening starts before the sessions are loaded, so what loading reports is recorded as
    // well.
    for (unsigned char tag : kSessionTags) system->GetSessionManager().addListener(tag, &events);
    system->GetSessionManager().LoadSessions();
    ASSERT_TRUE(system->GetSessionManager().IsLoaded());
  }

  // Calling one contact through the temporary folder, as the client core does.
  void call(const std::string& login) {
    // The contact is found by putting its login in a folder made for the purpose. The leading
    // check makes sure that no such folder is left from before, so the creation, insertion and
    // deletion in the expected calls all belong to this call.
    QZContactManager& contacts = system->GetContactManager();
    ASSERT_FALSE(contacts.GetDirectory(kTemporaryFolder));
    ASSERT_TRUE(contacts.CreateDirectory(kTemporaryFolder));
    const std::shared_ptr<QZContactRep> folder = contacts.GetDirectory(kTemporaryFolder);
    ASSERT_TRUE(folder);
    ASSERT_TRUE(folder->InsertContact(login));
    // Fetched before the folder is deleted; the shared pointer keeps the contact alive afterwards,
    // when its id is needed for CreateSession.
    const std::shared_ptr<QZContact> contact = contacts.GetContactByLogin(login, false);
    ASSERT_TRUE(contact);
    ASSERT_TRUE(contacts.DeleteDirectory(kTemporaryFolder));
    QZSessionManager& sessions = system->GetSessionManager();
    ASSERT_FALSE(sessions.IsInSession());
    ASSERT_TRUE(sessions.CheckDirectCall());
    // For bob this is the expected call "20 { alice, { 7 } }": the caller's login, then the list
    // of callee ids.
    ASSERT_TRUE(sessions.CreateSession(sessionServer.account().login, true, true, {contact->GetId()}));
  }

  // Leaving the media as the client core does; afterwards the filter neither sends nor calls its listener.
  void leaveMedia() {
    ASSERT_TRUE(wrapper.IsConnected());
    // The listener is detached last, so whatever the filter reports while it disconnects and stops
    // listening can still be recorded.
    ASSERT_TRUE(wrapper.Disconnect());
    ASSERT_TRUE(wrapper.StopListening());
    wrapper.SetListener(nullptr);
  }

  // Logging out and stopping, as the client core does.
  void logOutAndStop() {
    // Each part is stopped before its listener is removed, and the system's listeners go only
    // after the logout. Events raised by the shutdown itself are thus recorded, and an unexpected
    // one fails the comparison of events.
    system->GetContactManager().Stop();
    system->GetContactManager().removeListener(kContactChanged, &events);
    system->GetSessionManager().Stop();
    for (unsigned char tag : kSessionTags) system->GetSessionManager().removeListener(tag, &events);
    system->Logout();
    for (unsigned char tag : {QZSystem::kDisconnectedEvent, kServerDisconnects}) system->removeListener(tag, &events);
    system->Stop();
  }

  // Returns once the media server has logged a datagram sent now from another socket: on loopback, whatever was
  // sent to it before has been logged too.
  void mediaServerSettled() {
    ZenDatagramSocket marker(0, mediaServer->address().hasIPv6());
    // Counted before sending: earlier pings are already in the log, and only one more than these
    // proves that the marker has arrived. The marker is itself a logged datagram, so each call of
    // this method adds one to the server's received list.
    const size_t pings = mediaServer->receivedWithId(kPingId).size();
    const Bytes bytes{0x10, 0, 0, 0, 0, 0, 0, 0, 0};  // a ping, number 0, in a version-1 control datagram
    ZenDatagramPacket packet(mediaServer->peerOf(FakeMediaServer::Public), static_cast<uint32_t>(bytes.size()));
    packet.setData(bytes.data(), static_cast<uint32_t>(bytes.size()), 0);
    marker.send(packet);
    ASSERT_TRUE(mediaServer->waitForId(kPingId, pings + 1));
  }

  static constexpr unsigned char kServerDisconnects = 19;
  static constexpr unsigned char kContactChanged = 254;
  // Only tags 6, 0 and 7 occur in the expected events. The others are listened to as well, so that
  // an event under one of them makes the exact comparison fail.
  static constexpr unsigned char kSessionTags[] = {6, 7, 0, 1, 16};

  // Members are built in this order and destroyed in reverse. The log capture comes first so that
  // it covers the construction and the destruction of everything after it.
  testing_support::LogCapture log;
  FakeSessionServer sessionServer;
  testing_support::TemporaryDirectory dataFolder;
  // Declared before the media server, which holds a raw pointer to this context, so that it is
  // destroyed after it.
  testing_support::ContextHolder mediaContext;
  std::unique_ptr<FakeMediaServer> mediaServer;
  testing_support::ContextHolder sessionContext;
  std::shared_ptr<QZSystem> system = QZSystem::GetInstance(0);
  CoreEvents events;
  testing_support::RecordingFilterListener listener;
  // Declared last so that it is destroyed first, while the listener it may call still exists.
  NetworkFilterWrapper wrapper;
};

// Runs one whole call in each mode. Steps are checked on the way, then the calls, events and media
// steps are compared as complete lists, so an extra, missing or reordered one fails even where no
// single check looks for it.
TEST_P(MediaRoadTest, CallJoinedWithItsMediaReflectedThenHungUpAndLeft) {
  const testing_support::FakeAccount account = sessionServer.account();
  const uint32_t id = static_cast<uint32_t>(sessionId());
  const std::string session = std::to_string(id);
  ASSERT_NO_FATAL_FAILURE(startAndLogIn());

  ASSERT_NO_FATAL_FAILURE(call("bob"));
  QZSessionManager& sessions = system->GetSessionManager();
  // Finding the session under the id read before the call shows that the server gave the one the
  // media server's script was set up with.
  const std::shared_ptr<QZSession> created = sessions.GetSession(id);
  ASSERT_TRUE(created);
  // The callee's entering comes before the reply to the codec list.
  EXPECT_EQ(created->GetVideoCodecs().codec, "h264");
  EXPECT_EQ(created->GetAudioCodecs().codec, "speex");
  // The client joins only once bob is in; this keeps his entering ahead of the join in the order
  // of events.
  ASSERT_TRUE(events.waitFor("0:" + session + "/" + std::to_string(kBob)));
  ASSERT_TRUE(sessions.JoinSession());
  // Compares the pointers: the active session has to be the very object created by the call, not
  // another one with the same id.
  ASSERT_EQ(sessions.GetActiveSession(), created);
  ASSERT_TRUE(created->UseRelay());
  QZServicesInfo& services = created->GetServices();
  const QZServicesInfo::iterator mcu = services.find("MCU");
  ASSERT_TRUE(mcu != services.end());
  const std::shared_ptr<QZSessionService> mediaService = mcu->second;

  // The media, in the order of the client core's join.
  wrapper.SetListener(&listener);
  *wrapper.GetVideoInputMediaType() = testing_support::videoType(FORMAT_VIDEOINFO);
  // Called here before connecting and again once connected, after mute control is enabled; only
  // the enabling shows in the media server's log, as "mute control 1".
  ASSERT_EQ(wrapper.Mute(false), S_OK);
  *wrapper.GetAudioInputMediaType() = testing_support::speexAudioType();
  ASSERT_EQ(wrapper.UseMCU(true), S_OK);
  ASSERT_EQ(wrapper.SetRootCertificate(dataFile("RootCertificate.crt")), S_OK);
  ASSERT_EQ(wrapper.SetLogin(account.login), S_OK);
  ASSERT_EQ(wrapper.SetPassword(account.password), S_OK);
  ASSERT_EQ(wrapper.SetSessionId(created->GetId()), S_OK);
  ASSERT_EQ(wrapper.SetCertificate(dataFile("AppCert.crt"), dataFile("AppKey.pem")), S_OK);
  // The last argument tells the first address (true) from the second (false). In the modes with
  // one address, both calls pass the same address and port.
  wrapper.SetAddress(mediaService->GetFirstAddress(), mediaService->GetFirstPort(), true);
  wrapper.SetAddress(mediaService->GetSecondAddress(), mediaService->GetSecondPort(), false);
  // Port 0 lets the system pick a free port, so that runs side by side do not collide.
  ASSERT_TRUE(wrapper.SetLocalPort(0));
  ASSERT_EQ(wrapper.UseDTLS(GetParam().dtls), S_OK);
  ASSERT_TRUE(wrapper.StartListening());
  ASSERT_TRUE(wrapper.Connect());
  ASSERT_TRUE(wrapper.WaitConnection());
  ASSERT_EQ(wrapper.EnableMuteControl(true), S_OK);
  ASSERT_EQ(wrapper.Mute(false), S_OK);
  EXPECT_TRUE(wrapper.SetNumVideo(static_cast<uint8_t>(system->GetMaxVideos())));
  // The last step the server logs before the first audio. Waiting for it puts the negotiation
  // (version, declaration, video count, bob's presence) behind the client before any media is
  // sent.
  ASSERT_TRUE(mediaServer->waitForLog("set video 0 bob"));
  uint8_t granted = 0;
  wrapper.filter().GetNumVideo(&granted);
  EXPECT_EQ(granted, kPositions);
  ASSERT_TRUE(listener.waitForCount(Kind::UserStatus, 1));
  EXPECT_EQ(listener.eventsOf(Kind::UserStatus)[0].name, "bob");
  EXPECT_TRUE(listener.eventsOf(Kind::UserStatus)[0].flag);

  // Audio, and video from a key frame on (a frame before it is not reflected); the key frame needs fragments.
  struct Frame {
    bool audio;
    Bytes payload;
    bool flag;  // speech or key frame
  };
  // Frame 1, 600 bytes, comes before any key frame and is dropped. Frames 2, 4 and 5 are reflected
  // to the four positions, which makes 3 * 4 = 12 video buffers, and frames 0 and 3 make two audio
  // buffers.
  const std::vector<Frame> frames = {{true, payloadOf(38, 1), true},    {false, payloadOf(600, 2), false},
                                     {false, payloadOf(3000, 3), true}, {true, payloadOf(42, 4), true},
                                     {false, payloadOf(900, 5), false}, {false, payloadOf(2500, 6), true}};
  for (const Frame& frame : frames) {
    if (frame.audio) {
      wrapper.SendAudio(frame.payload.data(), static_cast<uint32_t>(frame.payload.size()), frame.flag);
    } else {
      wrapper.SendVideo(frame.payload.data(), static_cast<uint32_t>(frame.payload.size()), frame.flag);
    }
  }
  ASSERT_TRUE(listener.waitForCount(Kind::AudioBuffer, 2));
  ASSERT_TRUE(listener.waitForCount(Kind::VideoBuffer, 3 * kPositions));
  const std::vector<FilterEvent> audio = listener.eventsOf(Kind::AudioBuffer);
  // The wait above only asks for at least two buffers; this check rules out a duplicate.
  ASSERT_EQ(audio.size(), 2u);
  EXPECT_EQ(audio[0].bytes, frames[0].payload);
  EXPECT_EQ(audio[1].bytes, frames[3].payload);
  EXPECT_TRUE(audio[0].flag && audio[1].flag);
  // Twelve buffers in total could still be shared out unevenly, so each port is checked for its
  // own three frames, in sending order.
  for (uint8_t port = 0; port < kPositions; ++port) {
    SCOPED_TRACE(testing::Message() << "port " << int{port});
    std::vector<FilterEvent> video = listener.eventsOf(Kind::VideoBuffer);
    std::erase_if(video, [&](const FilterEvent& event) { return event.port != port; });
    ASSERT_EQ(video.size(), 3u);
    for (size_t index = 0; index < video.size(); ++index) {
      // Maps the n-th video buffer of a port to the frame it came from: the video frames without
      // the dropped frame 1.
      const Frame& sent = frames[std::vector<size_t>{2, 4, 5}[index]];
      EXPECT_EQ(video[index].bytes, sent.payload);
      EXPECT_EQ(video[index].flag, sent.flag);
    }
  }

  // Hanging up: bob joined, so the client leaves; the server then closes the session.
  ASSERT_TRUE(sessions.HasCurrentSession());
  ASSERT_TRUE(sessions.HasPeerJoined());
  ASSERT_TRUE(sessions.ExitSession());
  // The closing event comes twice for this session, so waiting for the first alone would let the
  // second arrive later, in the middle of the checks.
  ASSERT_TRUE(events.waitFor("7:" + session, 2));
  EXPECT_FALSE(sessions.IsInSession());

  ASSERT_NO_FATAL_FAILURE(leaveMedia());
  // Taken after the filter has stopped. From here on neither this count nor, apart from the
  // marker, the number of datagrams may grow, whichever side sends.
  const size_t heard = listener.events().size();
  ASSERT_NO_FATAL_FAILURE(mediaServerSettled());
  const size_t datagrams = mediaServer->received().size();
  const Bytes late = payloadOf(30, 9);
  wrapper.SendAudio(late.data(), static_cast<uint32_t>(late.size()), true);
  wrapper.SendVideo(late.data(), static_cast<uint32_t>(late.size()), true);
  // The other direction: audio from the server to the address that sent its first datagram, the
  // client's. It must not reach the listener any more.
  mediaServer->sendAudio({.number = 99, .payload = late}, mediaServer->received().front().sender);
  ASSERT_NO_FATAL_FAILURE(mediaServerSettled());
  EXPECT_EQ(mediaServer->received().size(), datagrams + 1);  // the marker alone
  EXPECT_EQ(listener.events().size(), heard);

  ASSERT_NO_FATAL_FAILURE(logOutAndStop());
  EXPECT_FALSE(system->IsLinkUp());

  // The client core's calls, in order.
  std::vector<std::string> calls;
  for (const testing_support::FakeCall& made : sessionServer.calls()) {
    // Arguments that could not be read become "(malformed)", so such a call shows up as a
    // difference in the list instead of crashing the test.
    calls.push_back(std::to_string(made.code) + " " + (made.arguments ? made.arguments->toString() : "(malformed)"));
  }
  const std::vector<std::string> expectedCalls{"0 { alice, secret, 4, 127.0.0.1, 127.0.0.1 }",
                                               "24 {  }",
                                               "11 { Raw data can not be printed }",
                                               "3 { true }",
                                               "25 { 4 }",
                                               "13 {  }",
                                               "17 { 1, true, true }",
                                               "6 { true }",
                                               std::string("14 { ") + kTemporaryFolder + " }",
                                               "17 { 1000, true, true }",
                                               "18 { 1000, bob }",
                                               "15 { 1000 }",
                                               "20 { alice, { 7 } }",
                                               "2 { " + session + " }",
                                               "7 { " + session + ", 14516 }",
                                               "9 { " + session + ", true }",
                                               "12 {  }",
                                               "8 { " + session + " }",
                                               "1 {  }"};
  EXPECT_EQ(calls, expectedCalls);
  const std::vector<std::string> expectedEvents{"6:" + session, "0:" + session + "/7", "7:" + session, "7:" + session};
  EXPECT_EQ(events.events(), expectedEvents);

  // The media server's steps: the authentication first, to each address.
  std::vector<std::string> steps = mediaServer->conferenceLog();
  // Pings are removed first, so that their number and their place among the other steps do not
  // matter.
  std::erase(steps, "ping");
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(steps.front(), "authentify alice 0");
  // std::erase returns how many entries it removed: two addresses get one authentication each, a
  // single address gets one. What remains is the same list in every mode.
  EXPECT_EQ(std::erase(steps, "authentify alice 0"), GetParam().twoAddresses ? 2u : 1u);
  // Each reflected video frame appears four times, once per position, with its full size: the
  // 3000-byte frame was sent in fragments but counts as one. The 600-byte frame is absent.
  const std::vector<std::string> expectedSteps{
      "version 2",       "declare",      "declared",     "mute control 1", "videos 6 4",   "present bob",
      "set video 0 bob", "audio 38",     "video 0 3000", "video 1 3000",   "video 2 3000", "video 3 3000",
      "audio 42",        "video 0 900",  "video 1 900",  "video 2 900",    "video 3 900",  "video 0 2500",
      "video 1 2500",    "video 2 2500", "video 3 2500", "disconnect"};
  EXPECT_EQ(steps, expectedSteps);

  // No failure on the way: the subsystems' error lines all begin or hold one of these. With two addresses, the one
  // the client did not keep answers its authentication too, and that answer is dropped.
  for (const std::string& line : log.lines()) {
    if (GetParam().twoAddresses && line.find("datagram from an address other than the media server's") != std::string::npos)
      continue;
    // "xception" is cut short on purpose to match both "Exception" and "exception".
    for (const char* failure : {"Unable", "xception", "Bad ", "ignored", "Dropped", "not supported", "OnDisconnect",
                                "failed", "FillBuffer"}) {
      EXPECT_EQ(line.find(failure), std::string::npos) << line;
    }
  }
}

// The names become part of the test names, so they may hold only letters, digits and underscores.
// Two addresses are played without DTLS only.
INSTANTIATE_TEST_SUITE_P(Modes, MediaRoadTest,
                         testing::Values(Road{"PlainUdp", false, false}, Road{"Dtls", true, false},
                                         Road{"TwoAddresses", false, true}),
                         [](const testing::TestParamInfo<Road>& info) { return info.param.name; });

}  // namespace
