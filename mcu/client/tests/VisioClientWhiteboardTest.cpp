// The core's whiteboard glue: its listener operations alone, then joins against the session-server double and
// wb_test_host in a process of its own.
#include "AbstractWhiteBoardSocket.h"
#include "AllocationCounter.h"
#include "CByteBuffer.h"
#include "CListeObjet.h"
#include "CMsgCameraFlash.h"
#include "CMsgCameraPhoto.h"
#include "CMsgCameraReady.h"
#include "CMsgCameraRotate.h"
#include "CMsgCameraSwitch.h"
#include "CMsgCameraZoom.h"
#include "CMsgCreate.h"
#include "CMsgServeurEnterSession.h"
#include "CMsgWbAttach.h"
#include "CMsgWbDetach.h"
#include "CObjetImg.h"
#include "CObjetPdf.h"
#include "CObjetTexte.h"
#include "FakeNetworkFilter.h"
#include "FakeSessionServer.h"
#include "HexBytes.h"
#include "LogCapture.h"
#include "Md5.h"
#include "QZSession.h"
#include "QZSessionManager.h"
#include "QZSystem.h"
#include "ReceivedWhiteboardFrames.h"
#include "StallingTlsHost.h"
#include "TestPki.h"
#include "TestSeam.h"
#include "TestSupport.h"
#include "TlsFramePeer.h"
#include "VisioClientError.h"
#include "VisioClientPrivate.h"
#include "VisioFormat.h"
#include "WhiteBoardFrameReceiver.h"
#include "WhiteBoardRegistry.h"
#include "WhiteBoardSession.h"
#include "WhiteboardClientDoc.h"
#include "WhiteboardHostProcess.h"
#include "WhiteboardManager.h"
#include "WhiteboardSocketClient.h"
#include "ZenInet.h"
#include "ZenSSLContext.h"
#include "ZenSocketException.h"
#include "ZenString.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using testing_support::FakeService;
using testing_support::FakeSessions;
using testing_support::FakeSessionServer;
using testing_support::LogCapture;
using testing_support::TestPki;
using testing_support::waitUntil;
using whiteboard::WhiteBoardManager;

constexpr uint32_t kSessionId = 4242;
// Nothing listens on port 1 of a loopback address: a connection there is refused at once.
constexpr uint16_t kClosedPort = 1;

std::vector<std::shared_ptr<VisioMessage>> takeAll(VisioClientPrivate& client) {
  std::vector<std::shared_ptr<VisioMessage>> messages;
  while (std::shared_ptr<VisioMessage> message = client.popMessage()) messages.push_back(std::move(message));
  return messages;
}

// A message as text, to compare lists of them: "type", "type progress/total", "type first/second", ...
std::string describe(const VisioMessage& message) {
  std::string text = std::to_string(message.type);
  if (auto* progress = dynamic_cast<const ProgressMessage*>(&message))
    text += " " + std::to_string(progress->progress) + "/" + std::to_string(progress->total);
  if (auto* error = dynamic_cast<const ErrorMessage*>(&message))
    text += " " + std::to_string(error->code) + " " + error->text;
  if (auto* rotate = dynamic_cast<const CameraRotateMessage*>(&message))
    text += " " + std::to_string(rotate->first) + "/" + std::to_string(rotate->second);
  if (auto* zoom = dynamic_cast<const CameraZoomMessage*>(&message)) text += " " + std::to_string(zoom->zoom);
  if (auto* board = dynamic_cast<const WhiteboardMessage*>(&message)) text += " board " + std::to_string(board->wbId);
  return text;
}

std::vector<std::string> describeAll(const std::vector<std::shared_ptr<VisioMessage>>& messages) {
  std::vector<std::string> texts;
  for (const auto& message : messages) texts.push_back(describe(*message));
  return texts;
}

std::string bytesOfLength(size_t length, int seed) {
  std::string bytes(length, '\0');
  for (size_t index = 0; index < length; ++index) bytes[index] = static_cast<char>((index * 31 + seed) % 251);
  return bytes;
}

CByteBuffer bufferOf(const std::string& bytes) {
  return CByteBuffer(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
}

std::string contentsOf(const ReceiveObjectWhiteboardMessage& message) {
  return {reinterpret_cast<const char*>(message.data.get()), message.size};
}

CObjetPdf* pdfOf(const std::string& name, const std::string& bytes, int32_t page) {
  auto* pdf = new CObjetPdf;
  pdf->setName(name);
  pdf->setSelectedPage(page);
  pdf->setContents(bufferOf(bytes));
  return pdf;
}

// Hands the object to a create message on the board and lets the client hear of it.
void receiveObject(VisioClientPrivate& client, CObjetBase* object, uint32_t boardId) {
  CMsgCreate create(7, object);
  object->release();
  create.setWhiteboardId(boardId);
  client.onCreate(create);
}

// Loopback handshakes on a loaded machine may take longer than a connection's own bound, which only the tests of
// that bound are about.
whiteboard::WhiteBoardSettings patientSettings() {
  whiteboard::WhiteBoardSettings settings;
  settings.connectionTimeoutMs = static_cast<int>(testing_support::patience().count());
  return settings;
}

bool whiteboardThreadEnds() { return testing_support::waitForThreadsNamed("WhiteboardManager Thread", 0); }

TEST(VisioClientWhiteboardListenerTest, ProgressReportsOnlyTransfersAboveOneHundredBytes) {
  enum Call { kBegin, kProgress, kEnd };
  struct Case {
    const char* name;
    Call call;
    int32_t done;
    int32_t total;
    int32_t direction;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"begin of 100 bytes", kBegin, 0, 100, 0, {}},
      {"begin of 101 bytes sending", kBegin, 0, 101, 0, {"8 0/101"}},
      {"begin of 101 bytes receiving", kBegin, 0, 101, 1, {"9 0/101"}},
      {"begin in another direction", kBegin, 0, 101, 2, {}},
      {"progress with nothing done", kProgress, 0, 101, 0, {"8 1/101"}},
      {"progress of a receive", kProgress, 50, 101, 1, {"9 50/101"}},
      {"progress of 100 bytes", kProgress, 50, 100, 1, {}},
      {"end of 100 bytes", kEnd, 0, 100, 0, {}},
      {"end of no byte", kEnd, 0, 0, 1, {}},
      {"end of 101 bytes", kEnd, 0, 101, 1, {"9 101/101"}},
      {"failed end", kEnd, 0, -1, 0, {"1 0 None", "8 -1/-1"}},
      {"failed end in another direction", kEnd, 0, -1, 5, {}},
  };
  LogCapture log;
  VisioClientPrivate client(std::make_unique<FakeNetworkFilter>());
  for (const Case& test : cases) {
    if (test.call == kBegin) client.onBegin(test.total, test.direction);
    if (test.call == kProgress) client.onProgress(test.done, test.total, test.direction);
    if (test.call == kEnd) client.onEnd(test.total, test.direction);
    EXPECT_EQ(describeAll(takeAll(client)), test.expected) << test.name;
  }
}

TEST(VisioClientWhiteboardListenerTest, CameraMessagesBecomeClientMessages) {
  struct Case {
    const char* name;
    std::function<CParticipantMessage*()> make;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"no rotation", [] { return new CMsgCameraRotate(100, 100); }, {"11"}},
      {"second below 100", [] { return new CMsgCameraRotate(100, 99); }, {"12 100/99"}},
      {"negative first", [] { return new CMsgCameraRotate(-1, 120); }, {"12 -1/120"}},
      {"both at the top", [] { return new CMsgCameraRotate(127, 127); }, {"11"}},
      {"zoom", [] { return new CMsgCameraZoom(-3); }, {"10 -3"}},
      {"flash", [] { return new CMsgCameraFlash; }, {"14"}},
      {"switch", [] { return new CMsgCameraSwitch; }, {"15"}},
      {"ready", [] { return new CMsgCameraReady(1); }, {}},
      {"attach without a whiteboard", [] { return new CMsgWbAttach(5, "board"); }, {}},
      {"detach without a whiteboard", [] { return new CMsgWbDetach(5); }, {}},
  };
  VisioClientPrivate client(std::make_unique<FakeNetworkFilter>());
  for (const Case& test : cases) {
    CParticipantMessage* message = test.make();
    client.onParticipantMessage(*message);
    message->release();
    EXPECT_EQ(describeAll(takeAll(client)), test.expected) << test.name;
  }
}

TEST(VisioClientWhiteboardListenerTest, BoardMessagesGiveThePhotoRequestAndReceivedImagesAndDocuments) {
  VisioClientPrivate client(std::make_unique<FakeNetworkFilter>());
  CMsgCameraPhoto photo;
  photo.setWhiteboardId(77);
  client.onCameraPhoto(photo);
  EXPECT_EQ(describeAll(takeAll(client)), std::vector<std::string>{"13 board 77"});

  const std::string imageBytes = bytesOfLength(3000, 1);
  auto* image = new CObjetImg(bufferOf(imageBytes), 1);
  const uint64_t imageId = image->getObjectId();
  receiveObject(client, image, 31);
  const std::string pdfBytes = bytesOfLength(500, 2);
  CObjetPdf* pdf = pdfOf("Report", pdfBytes, 3);
  const uint64_t pdfId = pdf->getObjectId();
  receiveObject(client, pdf, 32);
  receiveObject(client, new CObjetTexte, 33);
  CMsgCreate empty;
  client.onCreate(empty);

  const std::vector<std::shared_ptr<VisioMessage>> messages = takeAll(client);
  ASSERT_EQ(messages.size(), 2u) << "a text object and a create without object give nothing";
  const auto receivedImage = std::dynamic_pointer_cast<ReceiveImageWhiteboardMessage>(messages[0]);
  ASSERT_TRUE(receivedImage);
  EXPECT_EQ(receivedImage->wbId, 31u);
  EXPECT_EQ(receivedImage->objectId, imageId);
  EXPECT_EQ(contentsOf(*receivedImage), imageBytes);
  const auto receivedPdf = std::dynamic_pointer_cast<ReceivePdfWhiteboardMessage>(messages[1]);
  ASSERT_TRUE(receivedPdf);
  EXPECT_EQ(receivedPdf->wbId, 32u);
  EXPECT_EQ(receivedPdf->objectId, pdfId);
  EXPECT_EQ(receivedPdf->filename, "Report.pdf");
  EXPECT_EQ(receivedPdf->selectedPage, 3);
  EXPECT_EQ(contentsOf(*receivedPdf), pdfBytes);
}

TEST(VisioClientWhiteboardListenerTest, AReceivedLargeImageIsAliveAsTheObjectAndTheApplicationsCopyOnly) {
  if (!testing_support::AllocationCounter::available()) GTEST_SKIP() << "no allocation hooks in this build";
  const uint32_t imageLength = whiteboard::WhiteBoardFrameReceiver::kDefaultMaxFrameLength - 64 * 1024;
  std::vector<uint8_t> frame;
  {
    const std::string bytes = bytesOfLength(imageLength, 3);
    auto* image = new CObjetImg(bufferOf(bytes), 1);
    CMsgCreate create(7, image);
    image->release();
    create.setWhiteboardId(31);
    const MessageMemoryArchive archive = whiteboard::WhiteBoardSocketClient::buildFrame(create);
    frame.assign(archive.getData(), archive.getData() + archive.getSize());
  }
  VisioClientPrivate client(std::make_unique<FakeNetworkFilter>());
  // Hands each decoded create to the client as the board's listener does, noting what is alive and what the
  // client took.
  struct ClientSink : whiteboard::WhiteBoardFrameReceiver::Sink {
    explicit ClientSink(VisioClientPrivate& client) : client(client) {}
    void onProgress(const whiteboard::ProgressEvent&) override {}
    void onMessage(CMessage& message) override {
      testing_support::AllocationCounter counter;
      client.onCreate(dynamic_cast<CMsgCreate&>(message));
      allocatedByClient = counter.allocatedBytes();
      liveAfterClient = testing_support::AllocationCounter::liveBytes();
    }
    VisioClientPrivate& client;
    size_t allocatedByClient = 0;
    size_t liveAfterClient = 0;
  } sink(client);
  whiteboard::WhiteBoardFrameReceiver receiver;
  const size_t baseline = testing_support::AllocationCounter::liveBytes();
  // In reads of at most 64 KiB, each decoded before the next, as the connection reads.
  for (size_t offset = 0; offset < frame.size();) {
    unsigned char* region;
    uint64_t room;
    receiver.reserve(region, room);
    ASSERT_GT(room, 0u);
    const size_t count = std::min<size_t>(room, frame.size() - offset);
    std::memcpy(region, frame.data() + offset, count);
    receiver.commit(count);
    offset += count;
    ASSERT_EQ(receiver.decode(sink), whiteboard::WhiteBoardFrameReceiver::Status::kWaiting);
  }
  const size_t alive = sink.liveAfterClient - baseline;
  std::printf("received image of %u bytes: %.2f images alive once the client has it, %.2f taken by the client\n",
              imageLength, static_cast<double>(alive) / imageLength,
              static_cast<double>(sink.allocatedByClient) / imageLength);
  EXPECT_LT(alive, 2 * size_t{imageLength} + 1024 * 1024) << "the object and the application's copy";
  EXPECT_LT(sink.allocatedByClient, size_t{imageLength} + 1024 * 1024) << "only the application's copy";
  const auto received = std::dynamic_pointer_cast<ReceiveImageWhiteboardMessage>(client.popMessage());
  ASSERT_TRUE(received);
  EXPECT_EQ(received->size, imageLength);
}

TEST(VisioClientWhiteboardListenerTest, HostilePdfNamesBecomeSafeBaseNames) {
  const std::string bytes = "%PDF-1.4 tiny";
  const std::string digest = platform::md5Hex(bytes);
  struct Case {
    std::string name;
    std::string filename;
  };
  const std::vector<Case> cases = {
      {"Report", "Report.pdf"},
      {"../../etc/passwd", "passwd.pdf"},
      {"/absolute/name", "name.pdf"},
      {"..\\..\\windows\\system", "system.pdf"},
      {"folder/", digest + ".pdf"},
      {"..", digest + ".pdf"},
      {".", digest + ".pdf"},
      {"a/..", digest + ".pdf"},
      {"", digest + ".pdf"},
      {std::string("a\0b\n\x7F\x1B"
                   "c",
                   7),
       "abc.pdf"},
      {std::string("\n\t", 2), digest + ".pdf"},
      {"..hidden", "..hidden.pdf"},
      {"r\xC3\xA9sum\xC3\xA9", "r\xC3\xA9sum\xC3\xA9.pdf"},
      {std::string(300, 'x'), std::string(200, 'x') + ".pdf"},
      // A two-byte character across the cap is dropped whole.
      {std::string(199, 'x') + "\xC3\xA9", std::string(199, 'x') + ".pdf"},
  };
  VisioClientPrivate client(std::make_unique<FakeNetworkFilter>());
  for (const Case& test : cases) {
    receiveObject(client, pdfOf(test.name, bytes, 0), 1);
    const auto received = std::dynamic_pointer_cast<ReceivePdfWhiteboardMessage>(client.popMessage());
    ASSERT_TRUE(received) << test.name;
    EXPECT_EQ(received->filename, test.filename) << test.name;
  }
}

TEST(VisioClientWhiteboardListenerTest, WithoutSessionOrWhenDisabledNothingIsJoinedOrSent) {
  LogCapture log;
  VisioClientPrivate client(std::make_unique<FakeNetworkFilter>());
  const uint8_t image[] = {1, 2, 3};
  EXPECT_TRUE(client.joinWhiteboard());
  EXPECT_FALSE(WhiteBoardManager::getInstance());
  EXPECT_EQ(client.sendImage(image, 3, 0), 0);
  EXPECT_TRUE(client.leaveWhiteboard());

  client.setWhiteboardEnabled(true);
  EXPECT_TRUE(client.joinWhiteboard());
  EXPECT_TRUE(log.contains("No active session: whiteboard not joined"));
  EXPECT_FALSE(WhiteBoardManager::getInstance());
  EXPECT_EQ(client.sendImage(image, 3, 0), 0);
  EXPECT_TRUE(client.leaveWhiteboard());

  client.init();
  EXPECT_TRUE(client.joinWhiteboard());
  EXPECT_EQ(log.count("No active session: whiteboard not joined"), 2u);
  EXPECT_FALSE(WhiteBoardManager::getInstance());
}

// A logged-in session system on the double, a host for the session's whiteboard with a leaf of the double's CA
// for 127.0.0.1, and the core with the whiteboard enabled.
class VisioClientWhiteboardTest : public ::testing::Test {
 protected:
  struct Host {
    std::unique_ptr<consultation::WhiteboardHostProcess> process;
    uint16_t port = 0;
    uint32_t board = 0;
  };

  VisioClientWhiteboardTest() {
    client->setWhiteboardEnabled(true);
    client->init();
    system = client->getSessionSystem();
    VisioVideoProperties video;
    video.width = 320;
    video.height = 240;
    video.frameRate = 15;
    VisioAudioProperties audio;
    audio.samplingRate = 16000;
    client->setSessionProperties(video, audio, visio_format::kXviD, visio_format::kSpeex);
  }

  ~VisioClientWhiteboardTest() override {
    if (client) client->leaveWhiteboard();
    session.reset();
    if (system) system->Stop();
    system.reset();
    client.reset();
  }

  // The host lives until the core has left: a connection it resets ends on the reading thread.
  void startHost(const std::vector<std::string>& extra = {},
                 const std::optional<testing_support::TestCredentialFiles>& credential = std::nullopt) {
    const testing_support::TestCredentialFiles& files = credential ? *credential : hostFiles;
    std::vector<std::string> arguments = {"--id",  std::to_string(kSessionId), "--cert",   files.certificate.string(),
                                          "--key", files.key.string(),         "--report", report.string()};
    // The host waits for the core's handshake as long as the test does.
    arguments.insert(arguments.end(),
                     {"--handshake-timeout-ms", std::to_string(testing_support::patienceMilliseconds())});
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    host.process = std::make_unique<consultation::WhiteboardHostProcess>(WB_TEST_HOST, arguments);
    const std::optional<std::string> ready = host.process->readLine();
    if (!ready) return;
    unsigned port = 0;
    unsigned long board = 0;
    if (std::sscanf(ready->c_str(), "ready port=%u board=%lu", &port, &board) != 2) return;
    host.port = static_cast<uint16_t>(port);
    host.board = static_cast<uint32_t>(board);
  }

  // The core joins through a manager whose connections wait as long as the test does.
  bool joinPatiently() {
    WhiteBoardManager::createInstance(patientSettings());
    return client->joinWhiteboard();
  }

  // The host's attach has reached the core, so the host has put it into its session.
  bool hostBoardArrived() {
    return waitUntil([&] { return boardOnConnection(host.board) != nullptr; });
  }

  // The double places sessions and their services; a service at the host's port is given when asked for.
  void planSessions(std::optional<uint16_t> whiteboardServicePort) {
    FakeSessions plan;
    plan.publicIPv4 = "127.0.0.2";
    plan.publicIPv6 = "";
    plan.privateIPv4 = "127.0.0.1";
    plan.privateIPv6 = "";
    plan.services = {{"MCU", "127.0.0.9", "", "127.0.0.9", "", 14516, 14516, 1, "alice"}};
    // The session server is public, so the services' first address is the one used.
    if (whiteboardServicePort)
      plan.services.push_back(
          {"Zuvivaz Udiva", "127.0.0.1", "", "127.0.0.2", "", *whiteboardServicePort, kClosedPort, 2, "alice"});
    plan.listed = {{static_cast<int32_t>(kSessionId), "bob", false, true}};
    plan.enterAfterCreate = false;
    server.setSessions(plan);
  }

  // The core starts and logs in with its key and certificate already in its directory: a certificate issued for
  // that key, or for another one, which no TLS context accepts beside it.
  void logIn(bool certificateMatchesKey = true) {
    const testing_support::TestCredential own = TestPki::makeLeaf(server.ca(), "alice");
    const std::string certificate =
        certificateMatchesKey ? own.certificatePem() : TestPki::makeLeaf(server.ca(), "alice").certificatePem();
    testing_support::writeFile(folder.path() / "AppKey.pem", own.keyPem());
    testing_support::writeFile(folder.path() / "AppCert.crt", certificate);
    testing_support::writeFile(folder.path() / "RootCertificate.crt", testing_support::readFile(server.caFile()));
    client->setDirectory(folder.str());
    client->setServer("127.0.0.1", server.port());
    client->setStunPort(0);
    client->setLocalMediaPort(0);
    ASSERT_TRUE(client->startQZLib());
    ASSERT_TRUE(client->connectQZLib("alice", "secret"));
  }

  // The core joins the session, created here or listed by the server, which takes its id as the whiteboard id;
  // the session's second (private) address is the selected one.
  void joinSession(bool createdHere) {
    QZSessionManager& sessions = system->GetSessionManager();
    if (createdHere) {
      sessions.AddCreatedSession(kSessionId, ZenString("alice"), true, std::vector<uint32_t>{7});
    } else {
      sessions.LoadSessions();
      sessions.SetSessionToJoin(sessions.GetSession(kSessionId));
    }
    ASSERT_TRUE(client->joinQZLib());
    ASSERT_EQ(client->getWhiteboardId(), kSessionId);
    session = sessions.GetActiveSession();
    ASSERT_TRUE(session);
    session->SetUseFirstAddress(0);
  }

  std::vector<nlohmann::json> reportLines() {
    std::vector<nlohmann::json> lines;
    std::ifstream file(report);
    for (std::string line; std::getline(file, line);) {
      if (!line.empty()) lines.push_back(nlohmann::json::parse(line, nullptr, false));
    }
    return lines;
  }

  // The report's lines of the message id, once there are at least count of them.
  std::vector<nlohmann::json> waitForReported(uint32_t id, size_t count = 1) {
    std::vector<nlohmann::json> found;
    waitUntil([&] {
      found.clear();
      for (const nlohmann::json& line : reportLines()) {
        if (line.is_object() && line.value("id", 0u) == id) found.push_back(line);
      }
      return found.size() >= count;
    });
    return found;
  }

  // Pulls client messages until one of the type comes; the others pulled meanwhile stay in `pulled`.
  std::shared_ptr<VisioMessage> waitForMessage(uint32_t type) {
    std::shared_ptr<VisioMessage> wanted;
    waitUntil([&] {
      while (std::shared_ptr<VisioMessage> message = client->popMessage()) {
        pulled.push_back(message);
        if (message->type == type) {
          wanted = message;
          return true;
        }
      }
      return false;
    });
    return wanted;
  }

  WhiteboardClientDoc* boardOnConnection(uint32_t boardId) {
    WhiteBoardManager* manager = WhiteBoardManager::getInstance();
    whiteboard::WhiteBoardSession* joined = manager ? manager->findSession(kSessionId) : nullptr;
    if (!joined || !joined->getSocket()) return nullptr;
    return dynamic_cast<WhiteboardClientDoc*>(joined->getSocket()->findListener(boardId));
  }

  FakeSessionServer server;
  testing_support::TemporaryDirectory folder;
  Host host;
  const testing_support::TestCredentialFiles hostFiles =
      TestPki::makeLeaf(server.ca(), "whiteboard host", {"127.0.0.1"}).writeTo(folder.path(), "host");
  const std::filesystem::path report = folder.path() / "report.jsonl";
  std::unique_ptr<VisioClientPrivate> client =
      std::make_unique<VisioClientPrivate>(std::make_unique<FakeNetworkFilter>());
  std::shared_ptr<QZSystem> system;
  std::shared_ptr<QZSession> session;
  std::vector<std::shared_ptr<VisioMessage>> pulled;
};

TEST_F(VisioClientWhiteboardTest, ASessionCreatedHereJoinsTheServiceAndAttachesItsOwnBoard) {
  const std::string image = bytesOfLength(70000, 1);
  const std::string pdf = bytesOfLength(5000, 2);
  testing_support::writeFile(folder.path() / "image.jpg", image);
  testing_support::writeFile(folder.path() / "document.pdf", pdf);
  startHost({"--image", (folder.path() / "image.jpg").string(), "--pdf", (folder.path() / "document.pdf").string(),
             "--pdf-name", "Scan", "--pdf-page", "2"});
  ASSERT_NE(host.port, 0);
  planSessions(host.port);
  client->setWhiteboardPort(kClosedPort);
  logIn();
  joinSession(true);

  EXPECT_TRUE(joinPatiently());
  const std::vector<nlohmann::json> attaches = waitForReported(132);
  ASSERT_EQ(attaches.size(), 1u);
  EXPECT_EQ(attaches[0]["name"], "Alice Martin");
  const std::vector<nlohmann::json> lines = reportLines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0]["id"], 155) << "the enter comes first";
  EXPECT_EQ(lines[0]["whiteboard"], kSessionId);
  EXPECT_EQ(lines[1]["id"], 132);

  const auto receivedImage = std::dynamic_pointer_cast<ReceiveImageWhiteboardMessage>(waitForMessage(kReceiveImage));
  const auto receivedPdf = std::dynamic_pointer_cast<ReceivePdfWhiteboardMessage>(waitForMessage(kReceivePdf));
  ASSERT_TRUE(receivedImage);
  ASSERT_TRUE(receivedPdf);
  EXPECT_EQ(receivedImage->wbId, host.board);
  EXPECT_EQ(receivedPdf->wbId, host.board);
  EXPECT_EQ(receivedPdf->filename, "Scan.pdf");
  EXPECT_EQ(receivedPdf->selectedPage, 2);
  const bool received =
      std::any_of(pulled.begin(), pulled.end(), [](const auto& message) { return message->type == kReceiveProgress; });
  EXPECT_TRUE(received) << "the receive progress of the image";

  EXPECT_TRUE(client->leaveWhiteboard());
  EXPECT_FALSE(WhiteBoardManager::getInstance());
  EXPECT_TRUE(whiteboardThreadEnds());
  // The messages own their bytes.
  EXPECT_EQ(platform::md5Hex(contentsOf(*receivedImage)), platform::md5Hex(image));
  EXPECT_EQ(platform::md5Hex(contentsOf(*receivedPdf)), platform::md5Hex(pdf));
}

TEST_F(VisioClientWhiteboardTest, WithoutTheServiceAListedSessionJoinsTheSessionAddressOnTheWhiteboardPort) {
  startHost();
  ASSERT_NE(host.port, 0);
  planSessions(std::nullopt);
  client->setWhiteboardPort(host.port);
  logIn();
  joinSession(false);

  EXPECT_TRUE(joinPatiently());
  ASSERT_EQ(waitForReported(155).size(), 1u);
  // The host's board reports to the core.
  ASSERT_TRUE(hostBoardArrived());
  ASSERT_TRUE(host.process->command("photo"));
  const auto photo = std::dynamic_pointer_cast<WhiteboardMessage>(waitForMessage(kCameraPhoto));
  ASSERT_TRUE(photo);
  EXPECT_EQ(photo->wbId, host.board);
  // A listed session has no board of this client's to announce.
  for (const nlohmann::json& line : reportLines()) EXPECT_NE(line["id"], 132) << line.dump();
}

TEST_F(VisioClientWhiteboardTest, CameraCommandsArriveInTheHostsOrder) {
  startHost();
  ASSERT_NE(host.port, 0);
  planSessions(host.port);
  logIn();
  joinSession(false);
  ASSERT_TRUE(joinPatiently());
  ASSERT_TRUE(hostBoardArrived());

  for (const char* command :
       {"zoom 5", "rotate 100 100", "rotate 100 99", "rotate -1 120", "ready 1", "flash", "switch", "photo"})
    ASSERT_TRUE(host.process->command(command));
  ASSERT_TRUE(waitForMessage(kCameraPhoto));
  std::vector<std::string> camera;
  for (const auto& message : pulled) {
    if (message->type >= kCameraZoom && message->type <= kCameraSwitch) camera.push_back(describe(*message));
  }
  const std::vector<std::string> expected = {
      "10 5", "11", "12 100/99", "12 -1/120", "14", "15", "13 board " + std::to_string(host.board)};
  EXPECT_EQ(camera, expected);
}

TEST_F(VisioClientWhiteboardTest, ImagesGoToTheChosenBoardAsTheHostReports) {
  startHost();
  ASSERT_NE(host.port, 0);
  planSessions(host.port);
  logIn();
  joinSession(true);
  ASSERT_TRUE(joinPatiently());
  const std::vector<nlohmann::json> attaches = waitForReported(132);
  ASSERT_EQ(attaches.size(), 1u);
  const uint32_t ownBoard = attaches[0]["whiteboard"];
  ASSERT_TRUE(hostBoardArrived());

  const std::string first = bytesOfLength(20000, 3);
  const std::string second = bytesOfLength(150, 4);
  const auto* firstBytes = reinterpret_cast<const uint8_t*>(first.data());
  const auto* secondBytes = reinterpret_cast<const uint8_t*>(second.data());
  // Id 0: the first connected board in id order, this client's own (the host's id has its top byte set).
  EXPECT_EQ(client->sendImage(firstBytes, static_cast<uint32_t>(first.size()), 0), 1);
  EXPECT_EQ(client->sendImage(secondBytes, static_cast<uint32_t>(second.size()), host.board), 1);
  EXPECT_EQ(client->sendImage(secondBytes, static_cast<uint32_t>(second.size()), 12345), 0) << "no such board";
  EXPECT_EQ(client->sendImage(nullptr, 10, 0), 0);

  const std::vector<nlohmann::json> creates = waitForReported(123, 2);
  ASSERT_EQ(creates.size(), 2u);
  EXPECT_EQ(creates[0]["whiteboard"], ownBoard);
  EXPECT_EQ(creates[0]["className"], "Image");
  EXPECT_EQ(creates[0]["contentSize"], first.size());
  EXPECT_EQ(creates[0]["md5"], platform::md5Hex(first));
  EXPECT_EQ(creates[1]["whiteboard"], host.board);
  EXPECT_EQ(creates[1]["md5"], platform::md5Hex(second));
  // The board keeps what it sent.
  WhiteboardClientDoc* own = boardOnConnection(ownBoard);
  ASSERT_TRUE(own);
  {
    std::lock_guard lock(own->getObjects().getMutex());
    ASSERT_EQ(own->getObjects().getObjects().size(), 1u);
    EXPECT_EQ(own->getObjects().getObjects().front()->getObjectId(), creates[0]["objectId"].get<uint64_t>());
  }
  EXPECT_TRUE(waitForMessage(kSendProgress)) << "the send progress of the first image";

  // Disabled, the core neither sends nor leaves.
  client->setWhiteboardEnabled(false);
  EXPECT_EQ(client->sendImage(firstBytes, static_cast<uint32_t>(first.size()), 0), 0);
  EXPECT_TRUE(client->leaveWhiteboard());
  EXPECT_TRUE(WhiteBoardManager::getInstance());
  client->setWhiteboardEnabled(true);
  EXPECT_TRUE(client->leaveWhiteboard());
  EXPECT_FALSE(WhiteBoardManager::getInstance());
}

TEST_F(VisioClientWhiteboardTest, WithNoConnectedBoardIdZeroTakesTheOnlyRegisteredOne) {
  startHost();
  ASSERT_NE(host.port, 0);
  planSessions(host.port);
  logIn();
  joinSession(false);
  ASSERT_TRUE(joinPatiently());
  ASSERT_TRUE(hostBoardArrived());
  const std::shared_ptr<whiteboard::AbstractWhiteBoardSocket> connection =
      WhiteBoardManager::getInstance()->findSession(kSessionId)->getSocket();
  boardOnConnection(host.board)->unbindSocket();
  // Registered but bound to nothing: the connection's dispatcher owns it.
  auto* unbound = new WhiteboardClientDoc;
  connection->addListener(unbound);

  const uint8_t image[] = {0xFF, 0xD8, 0xFF, 0xE0, 9};
  EXPECT_EQ(client->sendImage(image, sizeof image, 0), 1);
  std::lock_guard lock(unbound->getObjects().getMutex());
  ASSERT_EQ(unbound->getObjects().getObjects().size(), 1u);
  auto* kept = dynamic_cast<CObjetImg*>(unbound->getObjects().getObjects().front());
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->getContents().getLength(), sizeof image);
  EXPECT_EQ(kept->getFlag(), 0);
}

TEST_F(VisioClientWhiteboardTest, ABoardAnnouncedBeforeTheJoinIsAdoptedOnceWithWhatItHolds) {
  const std::string image = bytesOfLength(3000, 5);
  testing_support::writeFile(folder.path() / "image.jpg", image);
  startHost({"--image", (folder.path() / "image.jpg").string()});
  ASSERT_NE(host.port, 0);
  planSessions(host.port);
  logIn();
  joinSession(false);
  // The connection is up and the host's board has come with its image before the core listens to it.
  WhiteBoardManager::createInstance(patientSettings());
  WhiteBoardManager::getInstance()->setClientContext(server.makeClientContext());
  ASSERT_TRUE(WhiteBoardManager::getInstance()->joinSession(kSessionId, ZenInet(std::string("127.0.0.1")), host.port));
  ASSERT_TRUE(hostBoardArrived());
  ASSERT_TRUE(waitUntil([&] {
    WhiteboardClientDoc* board = boardOnConnection(host.board);
    std::lock_guard lock(board->getObjects().getMutex());
    return !board->getObjects().isEmpty();
  }));

  ASSERT_TRUE(client->joinWhiteboard());
  const auto received = std::dynamic_pointer_cast<ReceiveImageWhiteboardMessage>(waitForMessage(kReceiveImage));
  ASSERT_TRUE(received);
  EXPECT_EQ(received->wbId, host.board);
  EXPECT_EQ(contentsOf(*received), image);

  // A second join adds no second listener: one message per command, and the image is not reported again.
  ASSERT_TRUE(client->joinWhiteboard());
  ASSERT_TRUE(host.process->command("zoom 4"));
  ASSERT_TRUE(host.process->command("flash"));
  ASSERT_TRUE(waitForMessage(kCameraFlash));
  const auto count = [&](uint32_t type) {
    return std::count_if(pulled.begin(), pulled.end(), [&](const auto& message) { return message->type == type; });
  };
  EXPECT_EQ(count(kCameraZoom), 1);
  EXPECT_EQ(count(kCameraFlash), 1);
  EXPECT_EQ(count(kReceiveImage), 1);
}

TEST_F(VisioClientWhiteboardTest, AttachAndDetachSetAndClearABoardsListener) {
  startHost();
  ASSERT_NE(host.port, 0);
  planSessions(host.port);
  logIn();
  joinSession(false);
  ASSERT_TRUE(joinPatiently());
  ASSERT_TRUE(hostBoardArrived());
  auto* board = new WhiteboardClientDoc;
  board->bindSocket(WhiteBoardManager::getInstance()->findSession(kSessionId)->getSocket(), 77);

  CMsgWbAttach attach(77, "other");
  client->onParticipantMessage(attach);
  EXPECT_EQ(board->getMessageListener(), client.get());
  CMsgWbDetach detach(77);
  client->onParticipantMessage(detach);
  EXPECT_EQ(board->getMessageListener(), nullptr);
}

TEST_F(VisioClientWhiteboardTest, ACertificateThatCannotBeInstalledLeavesTheClientContextToJoinWith) {
  LogCapture log;
  startHost();
  ASSERT_NE(host.port, 0);
  planSessions(host.port);
  logIn(false);
  joinSession(false);

  EXPECT_TRUE(joinPatiently());
  EXPECT_EQ(waitForReported(155).size(), 1u);
  const std::vector<std::string> lines = log.lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.rfind("Exception: SSL certificate ", 0) == 0; }));
}

TEST_F(VisioClientWhiteboardTest, AHostWhoseCertificateDoesNotProveItsAddressIsRefused) {
  const testing_support::TestCredential stranger = TestPki::makeCa("Stranger");
  struct Case {
    const char* name;
    testing_support::TestCredentialFiles files;
  };
  const std::vector<Case> cases = {
      {"another CA", TestPki::makeLeaf(stranger, "whiteboard host", {"127.0.0.1"}).writeTo(folder.path(), "stranger")},
      {"another host",
       TestPki::makeLeaf(server.ca(), "whiteboard host", {"localhost", "::1"}).writeTo(folder.path(), "elsewhere")},
  };
  planSessions(std::nullopt);
  logIn();
  joinSession(true);
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    startHost({}, test.files);
    ASSERT_NE(host.port, 0);
    client->setWhiteboardPort(host.port);
    EXPECT_TRUE(joinPatiently());
    EXPECT_FALSE(WhiteBoardManager::getInstance()->findSession(kSessionId));
    EXPECT_TRUE(client->leaveWhiteboard());
  }
  EXPECT_TRUE(reportLines().empty());
}

TEST_F(VisioClientWhiteboardTest, WithoutAClientContextTheJoinIsSkipped) {
  LogCapture log;
  startHost();
  ASSERT_NE(host.port, 0);
  planSessions(host.port);
  logIn();
  joinSession(true);
  // Initialised again without a context of its own: the session system keeps none to check a whiteboard with.
  system->Stop();
  EXPECT_THROW(system->Initialize(ZenInet(std::string("127.0.0.1")), kClosedPort, 2, nullptr), ZenSocketException);

  EXPECT_TRUE(client->joinWhiteboard());
  EXPECT_TRUE(log.contains("No TLS context for the whiteboard: whiteboard not joined"));
  EXPECT_FALSE(WhiteBoardManager::getInstance());
  EXPECT_TRUE(reportLines().empty());
}

TEST_F(VisioClientWhiteboardTest, DestroyingTheCoreWhileJoinedLeavesFirst) {
  startHost();
  ASSERT_NE(host.port, 0);
  planSessions(host.port);
  logIn();
  joinSession(true);
  ASSERT_TRUE(joinPatiently());
  ASSERT_EQ(waitForReported(132).size(), 1u);
  // The host keeps talking to the client while it goes.
  ASSERT_TRUE(host.process->command("zoom 3"));
  client->setWhiteboardEnabled(false);
  session.reset();
  system->Stop();
  system.reset();
  client.reset();
  EXPECT_FALSE(WhiteBoardManager::getInstance());
  EXPECT_TRUE(whiteboardThreadEnds());
}

TEST_F(VisioClientWhiteboardTest, AHostThatStallsEndsTheJoinInTimeAndTheCallGoesOn) {
  using testing_support::StallingTlsHost;
  StallingTlsHost silent(StallingTlsHost::Stall::kSilent);
  StallingTlsHost halfway(StallingTlsHost::Stall::kMidHandshake);
  testing_support::TlsFramePeer quiet(TestPki::makeLeaf(server.ca(), "whiteboard host", {"127.0.0.1"}));
  const struct {
    const char* name;
    uint16_t port;
    bool joins;  // the handshake completes: nothing in the join waits for the host's word
  } cases[] = {
      {"silent host", silent.port(), false},
      {"host that stops mid-handshake", halfway.port(), false},
      {"host that stops after the handshake", quiet.port(), true},
  };
  constexpr auto kBound = std::chrono::milliseconds(whiteboard::WhiteBoardSocketClient::kTimeoutMs);
  planSessions(std::nullopt);
  logIn();
  joinSession(true);
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    LogCapture log;
    client->setWhiteboardPort(test.port);
    // The stalls end at the connection's own bound; a handshake that completes may take longer than that bound on a
    // loaded machine.
    if (test.joins) WhiteBoardManager::createInstance(patientSettings());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(client->joinWhiteboard());
    const auto elapsed = std::chrono::steady_clock::now() - start;
    std::printf("%s: whiteboard join ended after %lld ms\n", test.name,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
    EXPECT_EQ(WhiteBoardManager::getInstance()->findSession(kSessionId) != nullptr, test.joins);
    if (!test.joins) {
      // A socket's time-out runs in the system's clock ticks (10 ms at most), the first of which may be partly gone.
      EXPECT_GE(elapsed, kBound - std::chrono::milliseconds(10));
      EXPECT_LT(elapsed, kBound + testing_support::patience());
      EXPECT_EQ(log.countStartingWith("Socket exception: TLS handshake timed out"), 1u);
    }
    // The call goes on: the session server still answers and the session is the active one.
    EXPECT_EQ(system->GetMaxVideos(), 4u);
    EXPECT_EQ(system->GetSessionManager().GetActiveSession(), session);
    EXPECT_TRUE(client->leaveWhiteboard());
  }
  // The next join reaches a host that answers.
  startHost();
  ASSERT_NE(host.port, 0);
  client->setWhiteboardPort(host.port);
  EXPECT_TRUE(joinPatiently());
  EXPECT_EQ(waitForReported(155).size(), 1u);
}

// A join whose connection fails does not pass for joined: it has run, as its true says, and the application hears of
// the failure as client error 7. The host trickles its handshake until the join's own bound, or hangs up half-way.
TEST_F(VisioClientWhiteboardTest, AJoinWhoseConnectionFailsReportsItToTheApplication) {
  using testing_support::StallingTlsHost;
  constexpr auto kBound = std::chrono::milliseconds(300);
  planSessions(std::nullopt);
  logIn();
  joinSession(true);
  for (const bool hangsUp : {false, true}) {
    const char* name = hangsUp ? "trickling host that hangs up" : "trickling host";
    SCOPED_TRACE(name);
    LogCapture log;
    std::optional<StallingTlsHost> host(std::in_place, StallingTlsHost::Stall::kTrickle, std::chrono::milliseconds(20));
    client->setWhiteboardPort(host->port());
    whiteboard::WhiteBoardSettings settings;
    // Only the host's hang-up can end that join within the test.
    settings.connectionTimeoutMs =
        hangsUp ? testing_support::patienceMilliseconds(std::chrono::seconds(60)) : static_cast<int>(kBound.count());
    WhiteBoardManager::createInstance(settings);
    std::thread hangUp;
    if (hangsUp) {
      hangUp = std::thread([&] {
        waitUntil([&] { return host->helloCount() == 1; });
        host.reset();
      });
    }
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(client->joinWhiteboard());
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (hangUp.joinable()) hangUp.join();
    std::printf("%s: whiteboard join failed after %lld ms\n", name,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
    if (hangsUp) {
      EXPECT_LT(elapsed, testing_support::patience());
    } else {
      EXPECT_GE(elapsed, kBound);
      EXPECT_LT(elapsed, kBound + testing_support::patience());
      EXPECT_EQ(log.countStartingWith("Socket exception: TLS handshake timed out"), 1u);
    }
    EXPECT_FALSE(WhiteBoardManager::getInstance()->findSession(kSessionId));
    const std::shared_ptr<VisioMessage> error = waitForMessage(kErrorMessage);
    ASSERT_TRUE(error);
    EXPECT_EQ(describe(*error), "1 7 Unable to connect: whiteboard not joined");
    EXPECT_TRUE(client->leaveWhiteboard());
  }
}

// The quit, on another thread, cuts a whiteboard join whose host trickles its handshake, and a join that comes after
// it opens nothing; neither is told to the application as a failure.
TEST_F(VisioClientWhiteboardTest, TheQuitCutsAJoinWhoseHostTricklesAndEveryJoinAfterIt) {
  using testing_support::StallingTlsHost;
  planSessions(std::nullopt);
  logIn();
  joinSession(true);
  StallingTlsHost host(StallingTlsHost::Stall::kTrickle, std::chrono::milliseconds(20));
  client->setWhiteboardPort(host.port());
  whiteboard::WhiteBoardSettings settings;
  // Only the quit can end this join within the test.
  settings.connectionTimeoutMs = testing_support::patienceMilliseconds(std::chrono::seconds(60));
  WhiteBoardManager::createInstance(settings);
  LogCapture log;
  auto joining = std::async(std::launch::async, [&] { return client->joinWhiteboard(); });
  ASSERT_TRUE(waitUntil([&] { return host.helloCount() == 1; }));
  const auto cut = std::chrono::steady_clock::now();
  client->interruptSession();
  ASSERT_EQ(joining.wait_for(testing_support::patience()), std::future_status::ready);
  const auto elapsed = std::chrono::steady_clock::now() - cut;
  std::printf("whiteboard join ended %lld ms after the quit\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
  EXPECT_LT(elapsed, testing_support::patience(std::chrono::seconds(2)));
  EXPECT_TRUE(joining.get());
  EXPECT_FALSE(WhiteBoardManager::getInstance()->findSession(kSessionId));
  EXPECT_EQ(log.countStartingWith("Whiteboard join cut off by the quit"), 1u);

  EXPECT_TRUE(client->leaveWhiteboard());
  WhiteBoardManager::createInstance(settings);
  EXPECT_TRUE(client->joinWhiteboard());
  EXPECT_EQ(host.helloCount(), 1u);
  EXPECT_EQ(log.countStartingWith("Whiteboard join cut off by the quit"), 2u);
  while (std::shared_ptr<VisioMessage> message = client->popMessage()) {
    EXPECT_NE(message->type, kErrorMessage) << describe(*message);
  }
}

TEST_F(VisioClientWhiteboardTest, ADisabledJoinOpensNoConnection) {
  startHost();
  ASSERT_NE(host.port, 0);
  planSessions(host.port);
  logIn();
  joinSession(true);
  client->setWhiteboardEnabled(false);
  EXPECT_TRUE(client->joinWhiteboard());
  EXPECT_FALSE(WhiteBoardManager::getInstance());
  EXPECT_TRUE(reportLines().empty());
}

using WireFrame = std::vector<uint8_t>;

WireFrame wireFrameOf(CMessage& message) {
  const MessageMemoryArchive archive = whiteboard::WhiteBoardSocketClient::buildFrame(message);
  return WireFrame(archive.getData(), archive.getData() + archive.getSize());
}

uint32_t wireIdOf(const WireFrame& frame) {
  uint32_t id = 0;
  std::memcpy(&id, frame.data() + 4, sizeof id);
  return id;
}

// The create frame of the object, whose reference it takes over.
WireFrame wireCreateOf(CObjetBase* object, uint32_t board) {
  CMsgCreate create(9, object);
  object->release();
  create.setWhiteboardId(board);
  return wireFrameOf(create);
}

constexpr uint32_t kAnsweringHostBoard = 0xB2000001;
// Frames the host answers to the enter-session, then to the client's attach.
constexpr size_t kEnterAnswer = 4;
constexpr size_t kAttachAnswer = 2;

// A host that answers at once: the enter-session with its board (announced, then an image and a PDF document) and
// a camera command; the client's attach with a photo request and an image on the client's board. Its objects are
// made beforehand on the test's thread, as making one reads the process-wide manager that the core creates and
// destroys.
class BoardAnsweringHost {
 public:
  BoardAnsweringHost() : drawn(new CObjetImg(bufferOf(bytesOfLength(600, 3)), 1)) {
    CMsgWbAttach attach(kAnsweringHostBoard, "host");
    add(enterAnswer, wireFrameOf(attach));
    add(enterAnswer, wireCreateOf(new CObjetImg(bufferOf(bytesOfLength(500, 1)), 1), kAnsweringHostBoard));
    add(enterAnswer, wireCreateOf(pdfOf("Scan", bytesOfLength(700, 2), 1), kAnsweringHostBoard));
    CMsgCameraZoom zoom(6);
    add(enterAnswer, wireFrameOf(zoom));
  }
  ~BoardAnsweringHost() { drawn->release(); }
  BoardAnsweringHost(const BoardAnsweringHost&) = delete;
  BoardAnsweringHost& operator=(const BoardAnsweringHost&) = delete;

  WireFrame operator()(const WireFrame& frame) const {
    if (wireIdOf(frame) == CMsgServeurEnterSession::kId) return enterAnswer;
    if (wireIdOf(frame) != CMsgWbAttach::kId) return {};
    MessageMemoryArchive archive = MessageMemoryArchive::forReading(frame);
    archive.skip(sizeof(uint32_t));
    std::unique_ptr<Serializable> read;
    readById(archive, read);
    auto* attach = dynamic_cast<CMsgWbAttach*>(read.get());
    if (!attach) return {};
    WireFrame answer;
    CMsgCameraPhoto photo;
    photo.setWhiteboardId(attach->getWhiteboardId());
    add(answer, wireFrameOf(photo));
    drawn->addRef();
    add(answer, wireCreateOf(drawn, attach->getWhiteboardId()));
    return answer;
  }

 private:
  static void add(WireFrame& to, const WireFrame& frame) { to.insert(to.end(), frame.begin(), frame.end()); }

  WireFrame enterAnswer;
  CObjetImg* const drawn;
};

// The join's thread is held, right after it queued the enter-session and again the attach of the client's board,
// until the host's answer has been received and dispatched (even runs), or only yields there (odd runs): either way
// the application gets the host's board, its camera command and what the host put on its own.
TEST_F(VisioClientWhiteboardTest, WhatAHostAnswersAtOnceReachesTheApplicationEveryRun) {
  constexpr int kRuns = 50;
  const testing_support::TestCredential hostLeaf = TestPki::makeLeaf(server.ca(), "whiteboard host", {"127.0.0.1"});
  const BoardAnsweringHost answers;
  planSessions(std::nullopt);
  logIn();
  joinSession(true);
  int wholeRuns = 0;
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE(run);
    testing_support::TlsFramePeer answering(hostLeaf);
    answering.answerWith([&answers](const WireFrame& frame) { return answers(frame); });
    client->setWhiteboardPort(answering.port());
    testing_support::ReceivedWhiteboardFrames dispatched;
    size_t requests = 0;
    const auto holdOrYield = [&, hold = run % 2 == 0] {
      const size_t awaited = ++requests == 1 ? kEnterAnswer : kEnterAnswer + kAttachAnswer;
      if (hold)
        waitUntil([&] { return dispatched.count >= awaited; });
      else
        std::this_thread::yield();
    };
    const testing_support::TestSeam::Setting queued(testing_support::whiteboardRequestQueued, holdOrYield);
    WhiteBoardManager::createInstance(patientSettings());
    WhiteBoardManager::getInstance()->addProgressListener(&dispatched);

    ASSERT_TRUE(client->joinWhiteboard());
    // The host's board is reported when the client adopts it, what is drawn on the client's own as it comes.
    std::shared_ptr<ReceiveImageWhiteboardMessage> image;
    std::shared_ptr<ReceiveImageWhiteboardMessage> drawn;
    std::shared_ptr<ReceivePdfWhiteboardMessage> pdf;
    std::shared_ptr<WhiteboardMessage> photo;
    std::shared_ptr<CameraZoomMessage> zoom;
    waitUntil([&] {
      while (std::shared_ptr<VisioMessage> message = client->popMessage()) {
        pulled.push_back(message);
        if (auto received = std::dynamic_pointer_cast<ReceiveImageWhiteboardMessage>(message))
          (received->wbId == kAnsweringHostBoard ? image : drawn) = received;
        if (auto received = std::dynamic_pointer_cast<ReceivePdfWhiteboardMessage>(message)) pdf = received;
        if (message->type == kCameraPhoto) photo = std::dynamic_pointer_cast<WhiteboardMessage>(message);
        if (message->type == kCameraZoom) zoom = std::dynamic_pointer_cast<CameraZoomMessage>(message);
      }
      return image && drawn && pdf && photo && zoom;
    });
    ASSERT_TRUE(image && pdf && photo && drawn && zoom);
    EXPECT_EQ(zoom->zoom, 6) << "the camera command sent at the join";
    EXPECT_EQ(image->wbId, kAnsweringHostBoard);
    EXPECT_EQ(contentsOf(*image), bytesOfLength(500, 1));
    EXPECT_EQ(pdf->wbId, kAnsweringHostBoard);
    EXPECT_EQ(contentsOf(*pdf), bytesOfLength(700, 2));
    EXPECT_NE(photo->wbId, kAnsweringHostBoard) << "the photo request is for the client's own board";
    EXPECT_EQ(drawn->wbId, photo->wbId);
    EXPECT_EQ(contentsOf(*drawn), bytesOfLength(600, 3));
    EXPECT_EQ(requests, 2u);
    // The wire as the client wrote it: the enter, then its board's attach, and nothing of the host's sent back.
    std::vector<uint32_t> written;
    for (const WireFrame& frame : answering.frames(0)) written.push_back(wireIdOf(frame));
    EXPECT_EQ(written, (std::vector<uint32_t>{CMsgServeurEnterSession::kId, CMsgWbAttach::kId}));

    EXPECT_TRUE(client->leaveWhiteboard());
    pulled.clear();
    if (HasFailure()) break;
    ++wholeRuns;
  }
  std::printf("the application had the whole board in %d of %d runs\n", wholeRuns, kRuns);
}

// The host breaks the connection at once (a frame over the length limit) while the join's thread is held until
// the session is gone: the join goes on without the session, and without touching it.
TEST_F(VisioClientWhiteboardTest, AConnectionThatFailsAtOnceEndsTheJoinWithoutItsSession) {
  constexpr int kRuns = 10;
  const testing_support::TestCredential hostLeaf = TestPki::makeLeaf(server.ca(), "whiteboard host", {"127.0.0.1"});
  planSessions(std::nullopt);
  logIn();
  joinSession(true);
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE(run);
    testing_support::TlsFramePeer failing(hostLeaf);
    failing.answerWith([](const WireFrame& frame) {
      return wireIdOf(frame) == CMsgServeurEnterSession::kId ? testing_support::hexBytes("f0 ff ff 7f 01 00 00 00")
                                                             : WireFrame{};
    });
    client->setWhiteboardPort(failing.port());
    const testing_support::TestSeam::Setting queued(testing_support::whiteboardRequestQueued, [] {
      waitUntil([] { return !WhiteBoardManager::getInstance()->getSessionSocket(kSessionId); });
    });
    WhiteBoardManager::createInstance(patientSettings());

    EXPECT_TRUE(client->joinWhiteboard());
    EXPECT_FALSE(WhiteBoardManager::getInstance()->getSessionSocket(kSessionId));
    EXPECT_EQ(client->sendImage(reinterpret_cast<const uint8_t*>("img"), 3, 0), 0);
    ASSERT_TRUE(waitUntil([&] { return failing.connectionCount() == 1 && !failing.frames(0).empty(); }));
    EXPECT_EQ(wireIdOf(failing.frames(0)[0]), CMsgServeurEnterSession::kId);
    EXPECT_TRUE(client->leaveWhiteboard());
    if (HasFailure()) break;
  }
  std::printf("%d runs of a connection that fails at once\n", kRuns);
}

// The host answers the enter-session with its board, an image on it and a camera command, then fails the connection
// at once, by a frame over the length limit or by hanging up. The join's thread is held, right after it queued the
// enter-session, until the session is gone (even pairs of runs), or only yields there (odd pairs): the application
// gets the image and the command every run, and the join goes on without the session.
TEST_F(VisioClientWhiteboardTest, WhatAHostSendsBeforeTheConnectionFailsReachesTheApplicationEveryRun) {
  constexpr int kRuns = 52;
  enum class Failure { kFrameOverTheLimit, kHangUp };
  const testing_support::TestCredential hostLeaf = TestPki::makeLeaf(server.ca(), "whiteboard host", {"127.0.0.1"});
  const std::string imageBytes = bytesOfLength(1500, 6);
  WireFrame answer;
  {
    CMsgWbAttach attach(kAnsweringHostBoard, "host");
    CMsgCameraZoom zoom(-2);
    for (const WireFrame& frame :
         {wireFrameOf(attach), wireCreateOf(new CObjetImg(bufferOf(imageBytes), 1), kAnsweringHostBoard),
          wireFrameOf(zoom)})
      answer.insert(answer.end(), frame.begin(), frame.end());
  }
  const WireFrame overTheLimit = testing_support::hexBytes("f0 ff ff 7f 01 00 00 00");
  planSessions(std::nullopt);
  logIn();
  joinSession(true);
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE(run);
    const Failure failure = run % 2 == 0 ? Failure::kFrameOverTheLimit : Failure::kHangUp;
    testing_support::TlsFramePeer failing(hostLeaf);
    failing.answerWith([&](const WireFrame& frame) {
      if (wireIdOf(frame) != CMsgServeurEnterSession::kId) return WireFrame{};
      WireFrame bytes = answer;
      if (failure == Failure::kFrameOverTheLimit) bytes.insert(bytes.end(), overTheLimit.begin(), overTheLimit.end());
      return bytes;
    });
    client->setWhiteboardPort(failing.port());
    // The host's answer has gone out before it hangs up, which it does right after reading the enter-session.
    const auto fail = [&] {
      if (failure != Failure::kHangUp) return;
      waitUntil([&] { return failing.connectionCount() == 1 && !failing.frames(0).empty(); });
      failing.hangUp(0);
    };
    const auto sessionGone = [] { return !WhiteBoardManager::getInstance()->getSessionSocket(kSessionId); };
    const auto holdOrYield = [&, hold = run / 2 % 2 == 0] {
      if (!hold) {
        std::this_thread::yield();
        return;
      }
      fail();
      waitUntil(sessionGone);
    };
    const testing_support::TestSeam::Setting queued(testing_support::whiteboardRequestQueued, holdOrYield);
    WhiteBoardManager::createInstance(patientSettings());

    EXPECT_TRUE(client->joinWhiteboard());
    if (run / 2 % 2 != 0) fail();
    std::shared_ptr<ReceiveImageWhiteboardMessage> image;
    std::shared_ptr<CameraZoomMessage> zoom;
    waitUntil([&] {
      while (std::shared_ptr<VisioMessage> message = client->popMessage()) {
        if (auto received = std::dynamic_pointer_cast<ReceiveImageWhiteboardMessage>(message)) image = received;
        if (auto received = std::dynamic_pointer_cast<CameraZoomMessage>(message)) zoom = received;
      }
      return image && zoom;
    });
    ASSERT_TRUE(image) << "the image sent before the connection failed";
    EXPECT_EQ(image->wbId, kAnsweringHostBoard);
    EXPECT_EQ(contentsOf(*image), imageBytes);
    ASSERT_TRUE(zoom) << "the camera command sent before the connection failed";
    EXPECT_EQ(zoom->zoom, -2);
    // The connection's loss follows, as any later one: the session goes and nothing more is sent.
    EXPECT_TRUE(waitUntil(sessionGone));
    EXPECT_EQ(client->sendImage(reinterpret_cast<const uint8_t*>("img"), 3, 0), 0);
    EXPECT_TRUE(client->leaveWhiteboard());
    if (HasFailure()) break;
  }
  std::printf("%d runs of a connection that fails right after the host's board\n", kRuns);
}

// A host that sends camera commands and images without pause while the client leaves the whiteboard, run after
// run; the sanitizers watch for a call into anything destroyed.
TEST_F(VisioClientWhiteboardTest, LeavingWhileTheHostSendsCallsNothingDestroyed) {
  constexpr int kRuns = 20;
  const testing_support::TestCredential hostLeaf = TestPki::makeLeaf(server.ca(), "whiteboard host", {"127.0.0.1"});
  const BoardAnsweringHost answers;
  CMsgCameraZoom zoom(2);
  WireFrame stream = wireFrameOf(zoom);
  const WireFrame image = wireCreateOf(new CObjetImg(bufferOf(bytesOfLength(300, 4)), 1), kAnsweringHostBoard);
  stream.insert(stream.end(), image.begin(), image.end());
  planSessions(std::nullopt);
  logIn();
  joinSession(true);
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE(run);
    testing_support::TlsFramePeer sending(hostLeaf);
    sending.answerWith([&answers](const WireFrame& frame) { return answers(frame); });
    client->setWhiteboardPort(sending.port());
    WhiteBoardManager::createInstance(patientSettings());
    ASSERT_TRUE(client->joinWhiteboard());
    ASSERT_TRUE(waitUntil([&] { return sending.connectionCount() == 1; }));
    sending.keepSending(0, stream);
    size_t zooms = 0;
    ASSERT_TRUE(waitUntil([&] {
      while (std::shared_ptr<VisioMessage> message = client->popMessage()) zooms += message->type == kCameraZoom;
      return zooms >= 20;
    }));
    EXPECT_TRUE(client->leaveWhiteboard());
    EXPECT_FALSE(WhiteBoardManager::getInstance());
    EXPECT_TRUE(whiteboardThreadEnds());
    while (client->popMessage()) {
    }
    if (HasFailure()) break;
  }
  std::printf("%d runs of leaving while the host sends\n", kRuns);
}

}  // namespace
