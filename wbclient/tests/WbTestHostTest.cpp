// The real client against wb_test_host in a process of its own, on loopback with the test CA.
#include "AbstractWhiteBoardSocket.h"
#include "CByteBuffer.h"
#include "CListeObjet.h"
#include "CMsgCameraPhoto.h"
#include "CMsgCameraReady.h"
#include "CMsgCameraRotate.h"
#include "CMsgCameraZoom.h"
#include "CMsgCreate.h"
#include "CObjetImg.h"
#include "CObjetPdf.h"
#include "CParticipantMessage.h"
#include "Md5.h"
#include "ParticipantListener.h"
#include "RecordingMessageListener.h"
#include "TestPki.h"
#include "TestSupport.h"
#include "WhiteBoardSession.h"
#include "WhiteBoardSocketPear.h"
#include "WhiteboardClientDoc.h"
#include "WhiteboardManager.h"
#include "ZenDropCounter.h"
#include "ZenInet.h"
#include "ZenSSLContext.h"
#include "ZenServerSocket.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace {

using testing_support::TestPki;
using testing_support::waitUntil;
using whiteboard::WhiteBoardManager;

constexpr uint32_t kSessionId = 4242;

std::string contentsOf(const CByteBuffer& buffer) {
  return {reinterpret_cast<const char*>(buffer.getData()), buffer.getLength()};
}

std::string bytesOfLength(size_t length, int seed) {
  std::string bytes(length, '\0');
  for (size_t index = 0; index < length; ++index) bytes[index] = static_cast<char>((index * 31 + seed) % 251);
  return bytes;
}

// The joins here are not about the connection's own bound, which a loopback handshake on a loaded machine may pass.
whiteboard::WhiteBoardSettings patientSettings() {
  whiteboard::WhiteBoardSettings settings;
  settings.connectionTimeoutMs = static_cast<int>(testing_support::patience().count());
  return settings;
}

// The instance's manager, as a client that trusts the CA's certificate and, where given, shows its own.
WhiteBoardManager& clientManager(const std::filesystem::path& caCertificate,
                                 const std::optional<std::pair<std::string, std::string>>& clientCertificate = {}) {
  WhiteBoardManager::createInstance(patientSettings());
  WhiteBoardManager& manager = *WhiteBoardManager::getInstance();
  ZenSSLContext* context = ZenSSLContext::create();
  context->setProtocol(ZEN_PROTOCOL_TLS);
  if (clientCertificate) context->useCertificateFiles(clientCertificate->first, clientCertificate->second);
  context->loadCAFile(caCertificate.string());
  manager.setClientContext(context);
  return manager;
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// wb_test_host as a child with its standard input and output on pipes. It waits for its clients' handshakes as long
// as the test does: a loaded machine may take longer than the host's own bound.
class HostProcess {
 public:
  // The host's standard error goes to the file when one is named, else to the test's.
  explicit HostProcess(const std::vector<std::string>& arguments,
                       int handshakeTimeoutMs = testing_support::patienceMilliseconds(),
                       const std::filesystem::path& errors = {}) {
    int input[2];
    int output[2];
    if (::pipe(input) != 0 || ::pipe(output) != 0) throw std::runtime_error("no pipes");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    for (int descriptor : {input[0], input[1], output[0], output[1]})
      posix_spawn_file_actions_addclose(&actions, descriptor);
    if (!errors.empty())
      posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv{const_cast<char*>(WB_TEST_HOST)};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    const std::string handshakeTimeout = std::to_string(handshakeTimeoutMs);
    argv.push_back(const_cast<char*>("--handshake-timeout-ms"));
    argv.push_back(const_cast<char*>(handshakeTimeout.c_str()));
    argv.push_back(nullptr);
    const int spawned = posix_spawn(&pid, WB_TEST_HOST, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    toHost = input[1];
    fromHost = output[0];
    if (spawned != 0) throw std::runtime_error("cannot start wb_test_host");
  }
  ~HostProcess() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    ::close(toHost);
    ::close(fromHost);
  }

  pid_t id() const { return pid; }

  // The next line the host prints; none when it printed none within the test's patience or closed its output.
  std::optional<std::string> readLine() {
    const int timeout = static_cast<int>(testing_support::patience().count());
    std::string line;
    for (;;) {
      pollfd waiting{fromHost, POLLIN, 0};
      if (::poll(&waiting, 1, timeout) <= 0) return std::nullopt;
      char byte;
      if (::read(fromHost, &byte, 1) != 1) return std::nullopt;
      if (byte == '\n') return line;
      line += byte;
    }
  }
  void command(const std::string& line) {
    const std::string text = line + "\n";
    ASSERT_EQ(::write(toHost, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // The exit status, or nothing when the host is still running once the test's patience has run out.
  std::optional<int> exitStatus() {
    std::optional<int> result;
    waitUntil([&] {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) != pid) return false;
      pid = -1;
      result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return true;
    });
    return result;
  }

 private:
  pid_t pid = -1;
  int toHost = -1;
  int fromHost = -1;
};

// What the camera messages carried, in the order they came.
class CameraRecorder : public whiteboard::ParticipantListener {
 public:
  void onParticipantMessage(CParticipantMessage& message) override {
    std::string line;
    if (auto* zoom = dynamic_cast<CMsgCameraZoom*>(&message)) line = "zoom " + std::to_string(zoom->getZoom());
    if (auto* rotate = dynamic_cast<CMsgCameraRotate*>(&message))
      line = "rotate " + std::to_string(rotate->getFirstValue()) + " " + std::to_string(rotate->getSecondValue());
    if (auto* ready = dynamic_cast<CMsgCameraReady*>(&message)) line = "ready " + std::to_string(ready->getState());
    if (message.getId() == 162) line = "flash";
    if (message.getId() == 163) line = "switch";
    if (line.empty()) return;
    std::lock_guard guard(lock);
    lines.push_back(line);
  }
  void onSocketClosed() override {}
  bool isPersistent() const override { return true; }

  std::vector<std::string> taken() {
    std::lock_guard guard(lock);
    return lines;
  }

 private:
  std::mutex lock;
  std::vector<std::string> lines;
};

class PhotoCounter : public wb_test::RecordingMessageListener {
 public:
  void onCameraPhoto(CMsgCameraPhoto&) override { ++photos; }
  std::atomic<int> photos{0};
};

std::vector<nlohmann::json> reportLines(const std::filesystem::path& report) {
  std::vector<nlohmann::json> lines;
  std::ifstream file(report);
  for (std::string line; std::getline(file, line);) {
    if (!line.empty()) lines.push_back(nlohmann::json::parse(line, nullptr, false));
  }
  return lines;
}

TEST(WbTestHostTest, ClientMirrorsTheHostAndTheHostReportsWhatItReceives) {
  const testing_support::TemporaryDirectory folder;
  const testing_support::TestCredential ca = TestPki::makeCa("Whiteboard Host Root");
  const auto hostFiles = TestPki::makeLeaf(ca, "host", {"127.0.0.1"}).writeTo(folder.path(), "host");
  const auto caFiles = ca.writeTo(folder.path(), "ca");
  const std::string image = bytesOfLength(70000, 1);
  const std::string pdf = bytesOfLength(5000, 2);
  writeFile(folder.path() / "image.jpg", image);
  writeFile(folder.path() / "document.pdf", pdf);
  const std::filesystem::path report = folder.path() / "report.jsonl";

  HostProcess host({"--port", "0", "--id", std::to_string(kSessionId), "--cert", hostFiles.certificate.string(),
                    "--key", hostFiles.key.string(), "--image", (folder.path() / "image.jpg").string(), "--pdf",
                    (folder.path() / "document.pdf").string(), "--pdf-name", "Document", "--pdf-page", "2", "--report",
                    report.string()});
  const std::optional<std::string> ready = host.readLine();
  ASSERT_TRUE(ready);
  unsigned port = 0;
  unsigned long board = 0;
  ASSERT_EQ(std::sscanf(ready->c_str(), "ready port=%u board=%lu", &port, &board), 2) << *ready;

  WhiteBoardManager& manager = clientManager(caFiles.certificate);
  CameraRecorder camera;
  PhotoCounter boardListener;
  // Destroyed before the listeners above: the connections go first, whatever the test's outcome.
  const std::unique_ptr<WhiteBoardManager, void (*)(WhiteBoardManager*)> closing(&manager, [](WhiteBoardManager* made) {
    made->close();
    WhiteBoardManager::destroyInstance();
  });
  {
    whiteboard::WhiteBoardClientSession* session =
        manager.joinSession(kSessionId, ZenInet("127.0.0.1"), static_cast<uint16_t>(port));
    ASSERT_NE(session, nullptr);
    const auto connection = session->getSocket();
    connection->addParticipantListener(&camera);

    // The mirror of the host's board: the PDF at the front, as on the host, then the image.
    WhiteboardClientDoc* mirror = nullptr;
    ASSERT_TRUE(waitUntil([&] {
      mirror = dynamic_cast<WhiteboardClientDoc*>(connection->findListener(static_cast<uint32_t>(board)));
      if (!mirror) return false;
      std::lock_guard lock(mirror->getObjects().getMutex());
      return mirror->getObjects().getObjects().size() == 2;
    }));
    {
      std::lock_guard lock(mirror->getObjects().getMutex());
      const auto& objects = mirror->getObjects().getObjects();
      auto* mirroredPdf = dynamic_cast<CObjetPdf*>(objects.front());
      auto* mirroredImage = dynamic_cast<CObjetImg*>(objects.back());
      ASSERT_NE(mirroredPdf, nullptr);
      ASSERT_NE(mirroredImage, nullptr);
      EXPECT_EQ(contentsOf(mirroredPdf->getContents()), pdf);
      EXPECT_EQ(mirroredPdf->getName(), "Document");
      EXPECT_EQ(mirroredPdf->getSelectedPage(), 2);
      EXPECT_EQ(contentsOf(mirroredImage->getContents()), image);
    }
    mirror->messageListener = &boardListener;

    for (const char* command : {"zoom -1", "rotate 10 -1", "flash", "switch", "ready 1", "photo"})
      host.command(command);
    const std::vector<std::string> expected = {"zoom -1", "rotate 10 -1", "flash", "switch", "ready 1"};
    EXPECT_TRUE(waitUntil([&] { return camera.taken().size() == expected.size(); }));
    EXPECT_EQ(camera.taken(), expected);
    EXPECT_TRUE(waitUntil([&] { return boardListener.photos == 1; }));

    // An image this side shares appears in the report with its size and digest.
    session->createDocument();
    const std::map<uint32_t, CWhiteBoardDoc*> documents = connection->getListeners();
    CWhiteBoardDoc* own = nullptr;
    for (const auto& [whiteboardId, document] : documents)
      if (whiteboardId != board) own = document;
    ASSERT_NE(own, nullptr);
    const std::string shared = bytesOfLength(30000, 3);
    auto* photo = new CObjetImg(
        CByteBuffer(reinterpret_cast<const uint8_t*>(shared.data()), static_cast<uint32_t>(shared.size())), 0);
    own->send(new CMsgCreate(0, photo));
    photo->release();
    EXPECT_TRUE(waitUntil([&] {
      for (const nlohmann::json& line : reportLines(report))
        if (line.value("id", 0u) == CMsgCreate::kId) return true;
      return false;
    }));
    connection->removeParticipantListener(&camera);
    mirror->messageListener = nullptr;
  }
  const std::vector<nlohmann::json> lines = reportLines(report);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front().value("id", 0u), 155u);
  EXPECT_EQ(lines.front().value("whiteboard", 0u), kSessionId);
  const nlohmann::json& create = lines.back();
  EXPECT_EQ(create.value("id", 0u), CMsgCreate::kId);
  EXPECT_EQ(create.value("type", 0), CObjetImg::kType);
  EXPECT_EQ(create.value("className", ""), "Image");
  EXPECT_EQ(create.value("contentSize", 0u), 30000u);
  EXPECT_EQ(create.value("md5", ""), platform::md5Hex(bytesOfLength(30000, 3)));

  host.command("quit");
  EXPECT_EQ(host.exitStatus(), std::optional<int>(0));
}

size_t lineCount(const std::filesystem::path& file) {
  std::ifstream lines(file);
  size_t count = 0;
  for (std::string line; std::getline(lines, line);) ++count;
  return count;
}

// What the process's open descriptors are.
std::vector<std::string> descriptorsOf(pid_t process) {
  std::vector<std::string> targets;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(process) + "/fd")) {
    std::error_code gone;
    targets.push_back(std::filesystem::read_symlink(entry.path(), gone).string());
  }
  std::sort(targets.begin(), targets.end());
  return targets;
}

// TCP connections to a loopback port that never send, each opened as soon as the one before is, and closed with this
// object. They are kept at descriptors from the first given up, so that the client's own sockets stay within select's
// reach.
class SilentConnections {
 public:
  SilentConnections(uint16_t port, int count, int firstDescriptor) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    for (int made = 0; made < count; ++made) {
      const int opened = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (opened < 0) throw std::runtime_error("no socket");
      const int kept = ::fcntl(opened, F_DUPFD_CLOEXEC, firstDescriptor);
      ::close(opened);
      if (kept < 0) throw std::runtime_error("no descriptor");
      descriptors.push_back(kept);
      if (::connect(kept, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
        throw std::runtime_error("cannot connect");
    }
  }
  ~SilentConnections() {
    for (int descriptor : descriptors) ::close(descriptor);
  }
  SilentConnections(const SilentConnections&) = delete;
  SilentConnections& operator=(const SilentConnections&) = delete;

 private:
  std::vector<int> descriptors;
};

// A host with few descriptors under 2 000 connections, opened as fast as it takes them, that never send: it closes
// those beyond its cap of handshakes at once and logs them as summaries, so it keeps descriptors for a sound peer,
// which enters (once a slot is free) and is served while the silent connections are still open; its descriptors come
// back afterwards, and it ends cleanly.
TEST(WbTestHostTest, HostWithFewDescriptorsUnderAFloodOfSilentConnectionsStillServesASoundPeer) {
  constexpr int kConnections = 2000;
  constexpr rlim_t kHostDescriptors = 256;
  constexpr int kFirstFloodDescriptor = 3000;
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  const rlim_t needed = kFirstFloodDescriptor + kConnections + 100;
  if (own.rlim_cur < needed) {
    if (own.rlim_max < needed) GTEST_SKIP() << "this process may open only " << own.rlim_max << " descriptors";
    own.rlim_cur = needed;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &own), 0);
  }
  const testing_support::TemporaryDirectory folder;
  const testing_support::TestCredential ca = TestPki::makeCa("Whiteboard Host Root");
  const auto hostFiles = TestPki::makeLeaf(ca, "host", {"127.0.0.1"}).writeTo(folder.path(), "host");
  const auto caFiles = ca.writeTo(folder.path(), "ca");
  const std::filesystem::path errors = folder.path() / "host-errors.txt";
  // The host's own handshake bound: the silent connections hold its slots that long.
  HostProcess host(
      {"--id", std::to_string(kSessionId), "--cert", hostFiles.certificate.string(), "--key", hostFiles.key.string()},
      whiteboard::WhiteBoardSocketPear::kTimeoutMs, errors);
  const rlimit few{kHostDescriptors, kHostDescriptors};
  ASSERT_EQ(::prlimit(host.id(), RLIMIT_NOFILE, &few, nullptr), 0);
  const std::optional<std::string> ready = host.readLine();
  ASSERT_TRUE(ready);
  unsigned port = 0;
  unsigned long board = 0;
  ASSERT_EQ(std::sscanf(ready->c_str(), "ready port=%u board=%lu", &port, &board), 2) << *ready;
  const std::vector<std::string> descriptorsBefore = descriptorsOf(host.id());
  const size_t linesBefore = lineCount(errors);

  const auto start = std::chrono::steady_clock::now();
  std::optional<SilentConnections> flood;
  flood.emplace(static_cast<uint16_t>(port), kConnections, kFirstFloodDescriptor);
  WhiteBoardManager& manager = clientManager(caFiles.certificate);
  CameraRecorder camera;
  std::unique_ptr<WhiteBoardManager, void (*)(WhiteBoardManager*)> closing(&manager, [](WhiteBoardManager* made) {
    made->close();
    WhiteBoardManager::destroyInstance();
  });
  // Refused while the silent connections hold every slot; their handshakes run out within the host's bound.
  int joins = 0;
  whiteboard::WhiteBoardClientSession* session = nullptr;
  ASSERT_TRUE(waitUntil(
      [&] {
        ++joins;
        session = manager.joinSession(kSessionId, ZenInet("127.0.0.1"), static_cast<uint16_t>(port));
        return session != nullptr;
      },
      testing_support::patience(std::chrono::seconds(30))));
  std::shared_ptr<whiteboard::AbstractWhiteBoardSocket> connection = session->getSocket();
  connection->addParticipantListener(&camera);
  // In the session once the host's board is attached: the host's commands go to the peers in its session.
  ASSERT_TRUE(waitUntil([&] { return connection->findListener(static_cast<uint32_t>(board)) != nullptr; }));
  host.command("zoom 3");
  EXPECT_TRUE(waitUntil([&] { return camera.taken() == std::vector<std::string>{"zoom 3"}; }));
  const auto served = std::chrono::steady_clock::now() - start;
  const size_t lines = lineCount(errors) - linesBefore;
  const size_t descriptorsDuring = descriptorsOf(host.id()).size();
  connection->removeParticipantListener(&camera);
  connection.reset();
  closing.reset();
  flood.reset();
  const bool restored = waitUntil([&] { return descriptorsOf(host.id()) == descriptorsBefore; });
  std::printf(
      "wb_test_host limited to %llu descriptors, %d silent connections: a sound peer served after %lld ms and %d "
      "joins, %zu log lines meanwhile; descriptors %zu before, %zu while served, %zu after\n",
      static_cast<unsigned long long>(kHostDescriptors), kConnections,
      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(served).count()), joins, lines,
      descriptorsBefore.size(), descriptorsDuring, descriptorsOf(host.id()).size());
  // Logged as summaries: per cause (refusals, handshakes run out, failed accepts, and a spare) the first line, then at
  // most one an interval; not a line a connection, nor one for each pass of a listener that cannot accept.
  const auto intervals = static_cast<size_t>(served / ZenDropCounter::kInterval);
  EXPECT_LE(lines, 4 * (intervals + 2));
  EXPECT_TRUE(restored) << testing::PrintToString(descriptorsOf(host.id()));

  host.command("quit");
  EXPECT_EQ(host.exitStatus(), std::optional<int>(0));
  std::ifstream written(errors);
  const std::string text{std::istreambuf_iterator<char>(written), {}};
  EXPECT_EQ(text.find("Sanitizer"), std::string::npos) << text;
  EXPECT_EQ(text.find("runtime error"), std::string::npos) << text;
}

// With --ca the host takes only clients whose certificate that CA signed.
TEST(WbTestHostTest, HostWithACaRefusesClientsWithoutItsCertificate) {
  const testing_support::TemporaryDirectory folder;
  const testing_support::TestCredential ca = TestPki::makeCa("Whiteboard Host Root");
  const auto hostFiles = TestPki::makeLeaf(ca, "host", {"127.0.0.1"}).writeTo(folder.path(), "host");
  const auto clientFiles = TestPki::makeLeaf(ca, "client", {"127.0.0.1"}).writeTo(folder.path(), "client");
  const auto caFiles = ca.writeTo(folder.path(), "ca");
  const struct {
    const char* name;
    bool withCertificate;
    bool entered;
  } cases[] = {{"certificate of the CA", true, true}, {"no certificate", false, false}};
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    const std::filesystem::path report = folder.path() / (std::string(testCase.name) + ".jsonl");
    HostProcess host({"--id", "7", "--cert", hostFiles.certificate.string(), "--key", hostFiles.key.string(), "--ca",
                      caFiles.certificate.string(), "--report", report.string()});
    const std::optional<std::string> ready = host.readLine();
    ASSERT_TRUE(ready);
    unsigned port = 0;
    ASSERT_EQ(std::sscanf(ready->c_str(), "ready port=%u", &port), 1);
    WhiteBoardManager& manager =
        clientManager(caFiles.certificate, testCase.withCertificate
                                               ? std::optional(std::pair(clientFiles.certificate.string(),
                                                                         clientFiles.key.string()))
                                               : std::nullopt);
    manager.joinSession(7, ZenInet("127.0.0.1"), static_cast<uint16_t>(port));
    if (testCase.entered) {
      EXPECT_TRUE(waitUntil([&] { return reportLines(report).size() == 1; }));
    } else {
      // Refused during or right after the handshake: the connection closes and nothing reaches the host.
      EXPECT_TRUE(waitUntil([&] { return manager.findSession(7) == nullptr; }));
      EXPECT_TRUE(reportLines(report).empty());
    }
    manager.close();
    WhiteBoardManager::destroyInstance();
    host.command("quit");
    EXPECT_EQ(host.exitStatus(), std::optional<int>(0));
  }
}

TEST(WbTestHostTest, HostThatCannotListenExitsWithAFailure) {
  const testing_support::TemporaryDirectory folder;
  const testing_support::TestCredential ca = TestPki::makeCa("Whiteboard Host Root");
  const auto hostFiles = TestPki::makeLeaf(ca, "host", {"127.0.0.1"}).writeTo(folder.path(), "host");
  ZenServerSocket taken(0);
  ZenInet address;
  uint16_t port = 0;
  ZenSocketBase::readLocalAddress(taken.getDescriptor(), address, port);
  HostProcess host({"--port", std::to_string(port), "--id", "1", "--cert", hostFiles.certificate.string(), "--key",
                    hostFiles.key.string()});
  const std::optional<int> status = host.exitStatus();
  taken.close();
  ASSERT_TRUE(status);
  EXPECT_NE(*status, 0);
}

}  // namespace
