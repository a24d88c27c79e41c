/*
 * Sets up the servers that two program instances talk to on one machine, and turns their ports
 * into command-line options. The constructor follows the ports: the media server and the
 * whiteboard host start first, the session server then lists both as services, and the web service
 * accounts point at the session server. Logins, passwords and addresses all come from the Account
 * constants, so the servers agree on who is who. When the whiteboard host or the check host does
 * not start, the constructor throws.
 */
#include "AppWorld.h"

#include "ConsultationDoubles.h"
#include "MediaTypeSamples.h"
#include "TestPki.h"
#include "TestSupport.h"
#include "ZenSSLContext.h"

#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace fs = std::filesystem;

using testing_support::FakeAccount;
using testing_support::FakeMediaServer;
using testing_support::FakeService;
using testing_support::FakeSessions;
using testing_support::TestPki;

const AppWorld::Account AppWorld::kUser{"user", 42, "Ursula"};
const AppWorld::Account AppWorld::kPeer{"peer", 7, "Paula"};

namespace {

// Goes into the served profile and into shownName(), so the two cannot differ: kPeer is "Paula
// Test" in both.
constexpr const char* kLastName = "Test";

FakeAccount sessionAccountOf(const AppWorld::Account& account) {
  FakeAccount served;
  served.login = account.login;
  served.password = account.password();
  served.userId = account.userId;
  // Calls without the direct-path probe, which loopback peers of one host cannot answer.
  served.callRight = 3;
  served.maxVideos = 1;
  served.profile = {kLastName, account.firstName, "", "Physician", account.email(), "", ""};
  return served;
}

}  // namespace

std::string AppWorld::Account::shownName() const { return firstName + " " + kLastName; }

// The context is given up through its own release(), not through the delete a plain unique_ptr
// would call.
void AppWorld::ContextReleaser::operator()(ZenSSLContext* context) const { context->release(); }

AppWorld::AppWorld(const fs::path& folder) {
  const fs::path mediaFolder = folder / "media-server";
  fs::create_directories(mediaFolder);
  // This leaf and the whiteboard host's are both issued from session.ca(), so one CA is enough to
  // check the two.
  const testing_support::TestCredentialFiles files =
      TestPki::makeLeaf(session.ca(), "media").writeTo(mediaFolder, "media");
  mediaContext.reset(ZenSSLContext::create());
  mediaContext->setProtocol(ZEN_PROTOCOL_DTLS);
  mediaContext->setCiphers(ZEN_CIPHER_DEFAULT);
  mediaContext->useCertificateFiles(files.certificate.string(), files.key.string());
  // Only a raw pointer is passed, so the context has to outlive the media server; the order of the
  // members sees to that.
  media = std::make_unique<FakeMediaServer>(true, mediaContext.get());
  const auto credentials = [](const Account& account) {
    return FakeMediaServer::Credentials{account.login, account.password(), static_cast<uint32_t>(kSessionId)};
  };
  media->playConference({.videoFormat = testing_support::flatten(testing_support::videoType(FORMAT_VIDEOINFO)),
                         .audioFormat = testing_support::flatten(testing_support::speexAudioType()),
                         .relayed = {credentials(kUser), credentials(kPeer)}});

  // Must run before setUpSessionServer(), which copies whiteboardPort into the service list: the
  // other way round it would list port 0.
  startWhiteboardHost(folder / "whiteboard-host");
  setUpSessionServer();
  // The web service passes no password on: the session server judges the one typed, and refuses a wrong one.
  for (const Account* account : {&kUser, &kPeer})
    web.addAccount({account->email(), account->login, "", "127.0.0.1", session.port()});
  // The service's plain acknowledgements of what the program reports and polls; unscripted, they read as errors.
  for (const char* path : {"/login.php", "/endpoint.php"})
    for (const char* command : {"none", "logout", "device", "coords", "clear", "email_rtmp_link"})
      web.script(path, command, {200, std::string(R"({"command": ")") + command + R"(", "result": 1})"});
  checkHost = testing_support::listenOnLoopback(8, checkPort);
  if (checkHost < 0) throw std::runtime_error("no loopback check host");
}

AppWorld::~AppWorld() {
  if (checkHost >= 0) close(checkHost);
}

void AppWorld::startWhiteboardHost(const fs::path& folder) {
  fs::create_directories(folder);
  const testing_support::TestCredentialFiles files =
      TestPki::makeLeaf(session.ca(), "whiteboard").writeTo(folder, "whiteboard");
  whiteboardHost = std::make_unique<consultation::WhiteboardHostProcess>(
      WB_TEST_HOST,
      std::vector<std::string>{"--id", std::to_string(kSessionId), "--cert", files.certificate.string(), "--key",
                               files.key.string(), "--report", (folder / "report.jsonl").string()});
  const std::optional<std::string> ready = whiteboardHost->readLine();
  unsigned port = 0;
  // The host's first line has to read like "ready port=40123". No line, other text, port 0 or a
  // port such as 70000, which would not fit the 16-bit field, all count as a failed start.
  if (!ready || std::sscanf(ready->c_str(), "ready port=%u", &port) != 1 || port == 0 || port > 65535)
    throw std::runtime_error("the whiteboard host did not start: " + ready.value_or("no line"));
  whiteboardPort = static_cast<uint16_t>(port);
}

void AppWorld::setUpSessionServer() {
  session.setAccounts({sessionAccountOf(kUser), sessionAccountOf(kPeer)});
  // A copy is changed here, so nothing reaches the server until setSessions() at the end.
  FakeSessions sessions = session.sessions();
  consultation::setLoopbackMedia(sessions, *media, "XviD");
  sessions.services = {FakeService{"MCU", "127.0.0.1", "::1", "127.0.0.1", "::1",
                                   media->port(FakeMediaServer::Public), media->port(FakeMediaServer::Private), 1,
                                   kUser.login},
                       FakeService{"Zuvivaz Udiva", "127.0.0.1", "::1", "127.0.0.1", "::1", whiteboardPort,
                                   whiteboardPort, 2, kUser.login}};
  // The whiteboard host was started with this same id through --id; the call's session and the
  // host's must stay equal.
  sessions.nextSessionId = kSessionId;
  session.setSessions(sessions);
}

// Both instances get the same options but for the tone, which to_string writes with six decimals:
// 440 becomes "440.000000".
std::vector<std::string> AppWorld::optionsFor(double toneHertz) const {
  return {"--ca-file",      web.caFile().string(),
          "--web-service",  web.url("/login.php"),
          "--check-host",   "127.0.0.1:" + std::to_string(checkPort),
          "--media-port",   "0",
          "--stun-port",    "0",
          "--whiteboard-port", "0",
          "--network",      "wifi",
          "--tone",         std::to_string(toneHertz)};
}

std::string AppWorld::sessionCa() const { return testing_support::readFile(session.caFile()); }
