/*
 * Brings up the peers of one call on loopback, each before the ones that depend on it. The session
 * server comes first, because its CA signs the certificates of the media server and the whiteboard
 * host. The media server, the optional relay before it and the host process follow, each yielding
 * a port. The session server is scripted last, since its answers carry those ports. Afterwards the
 * object announces the incoming call and reads back what the host and the session server received.
 */
#include "ConsultationDoubles.h"

#include "MediaTypeSamples.h"
#include "TestPki.h"
#include "ZenSSLContext.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace consultation {

using testing_support::FakeContact;
using testing_support::FakeContactBook;
using testing_support::FakeMediaServer;
using testing_support::FakeService;
using testing_support::FakeSessions;
using testing_support::FakeSessionServer;
using testing_support::TestPki;

namespace {

// The bytes depend on length and seed alone, so both ends of a transfer can be compared exactly.
// Seed 1 gives 1, 132, 12 (263 % 251), and the pattern repeats after 251 bytes.
std::string patternBytes(size_t length, unsigned seed) {
  std::string bytes(length, '\0');
  for (size_t index = 0; index < length; ++index) bytes[index] = static_cast<char>((index * 131 + seed) % 251);
  return bytes;
}

// A small document that names its three pages; the host and the client carry its bytes, they never render it.
std::string pdfDocument() {
  // The pattern holds zero bytes, so the document has to be carried by its length: handled as a C
  // string it would be cut short.
  return "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
         "2 0 obj << /Type /Pages /Count 3 >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n" +
         patternBytes(2000, 3);
}

}  // namespace

// Gives the context up through its own release rather than delete; unique_ptr skips this call when
// no context was made.
void ConsultationDoubles::ContextReleaser::operator()(ZenSSLContext* context) const { context->release(); }

ConsultationDoubles::ConsultationDoubles(ConsultationSetup setup)
    : chosen(std::move(setup)),
      image(patternBytes(6000, 1)),
      pdf(pdfDocument()),
      sentImage(patternBytes(4000, 9)),
      session(std::make_unique<FakeSessionServer>()) {
  testing_support::writeFile(data.path() / "RootCertificate.crt", testing_support::readFile(session->caFile()));

  if (chosen.dtls) {
    const testing_support::TestCredentialFiles files =
        TestPki::makeLeaf(session->ca(), "media").writeTo(hostFolder.path(), "media");
    mediaContext.reset(ZenSSLContext::create());
    mediaContext->setProtocol(ZEN_PROTOCOL_DTLS);
    mediaContext->setCiphers(ZEN_CIPHER_DEFAULT);
    mediaContext->useCertificateFiles(files.certificate.string(), files.key.string());
  }
  // The server gets a bare pointer while mediaContext keeps ownership; without DTLS that pointer
  // is null.
  media = std::make_unique<FakeMediaServer>(true, mediaContext.get());
  media->playConference(
      {.credentials = FakeMediaServer::Credentials{kLogin, kPassword, static_cast<uint32_t>(kSessionId)},
       .videoFormat = testing_support::flatten(testing_support::videoType(FORMAT_VIDEOINFO)),
       .audioFormat = testing_support::flatten(testing_support::speexAudioType()),
       .callees = {kPeer}});
  // Needs the media server's port, and has to exist before the scripting below, which publishes
  // the relay's port.
  if (chosen.mediaRelay) relay = std::make_unique<testing_support::SpoofingRelay>(media->port(FakeMediaServer::Public));

  startWhiteboardHost();
  scriptSessionServer();
}

// Members go in reverse order: the host, relay and media server before the session server, and the
// folders last, after their users.
ConsultationDoubles::~ConsultationDoubles() = default;

void ConsultationDoubles::startWhiteboardHost() {
  const std::filesystem::path folder = hostFolder.path();
  const testing_support::TestCredentialFiles files =
      TestPki::makeLeaf(session->ca(), "whiteboard").writeTo(folder, "whiteboard");
  // The files have to be in place before the process starts, as it is given only their paths.
  testing_support::writeFile(folder / "image.bin", image);
  testing_support::writeFile(folder / "document.pdf", pdf);
  host = std::make_unique<WhiteboardHostProcess>(
      chosen.whiteboardHost,
      std::vector<std::string>{"--id", std::to_string(kSessionId), "--cert", files.certificate.string(), "--key",
                               files.key.string(), "--image", (folder / "image.bin").string(), "--pdf",
                               (folder / "document.pdf").string(), "--pdf-name", kPdfName, "--pdf-page",
                               std::to_string(kPdfPage), "--report", (folder / "report.jsonl").string()});
  // The host's first line has to carry its port and board: "ready port=40123 board=3" gives
  // hostPort 40123 and board 3. No line, another form or a port outside 1 to 65535 throws, so the
  // cast below loses nothing.
  const std::optional<std::string> ready = host->readLine();
  unsigned port = 0;
  unsigned long boardId = 0;
  if (!ready || std::sscanf(ready->c_str(), "ready port=%u board=%lu", &port, &boardId) != 2 || port == 0 ||
      port > 65535)
    throw std::runtime_error("the whiteboard host did not start: " + ready.value_or("no line"));
  hostPort = static_cast<uint16_t>(port);
  board = static_cast<uint32_t>(boardId);
}

void setLoopbackMedia(FakeSessions& sessions, const FakeMediaServer& media, const std::string& videoCodec) {
  sessions.publicIPv4 = sessions.privateIPv4 = "127.0.0.1";
  sessions.publicIPv6 = sessions.privateIPv6 = "::1";
  sessions.publicPort = media.port(FakeMediaServer::Public);
  sessions.privatePort = media.port(FakeMediaServer::Private);
  sessions.audioCodec = "Speex";
  sessions.sampleRate = 16000;
  sessions.bitsPerSample = 16;
  sessions.audioBitRate = 24;
  sessions.videoCodec = videoCodec;
  sessions.width = 320;
  sessions.height = 240;
  sessions.frameRate = 15;
  sessions.videoBitRate = 256;
  sessions.keyFrameInterval = 30;
}

void ConsultationDoubles::scriptSessionServer() {
  testing_support::FakeAccount account = session->account();
  account.login = kLogin;
  account.password = kPassword;
  account.maxVideos = 1;
  // Calls without the direct-path probe, which loopback peers of one host cannot answer.
  account.callRight = 3;
  // The account was edited as a local copy; this call hands it to the server.
  session->setAccount(account);

  FakeContact peer;
  peer.id = kPeerId;
  peer.login = kPeer;
  peer.firstIPv4 = "127.0.0.1";
  peer.firstIPv6 = "::1";
  peer.lastName = "Peer";
  peer.firstName = "Paula";
  FakeContactBook book;
  book.folders = {{1, "Contacts", {kPeerId}}};
  book.contacts = {peer};
  session->setContactBook(book);

  FakeSessions sessions;
  setLoopbackMedia(sessions, *media, chosen.videoCodec);
  FakeService mediaService{"MCU", "127.0.0.1", "::1", "127.0.0.1", "::1", media->port(FakeMediaServer::Public),
                           media->port(FakeMediaServer::Private), 1, kLogin};
  // Both ports lead to the relay, whichever the client picks, while the ports set in sessions stay
  // the media server's own.
  if (relay) mediaService.publicPort = mediaService.privatePort = relay->port();
  sessions.services = {
      mediaService,
      FakeService{"Zuvivaz Udiva", "127.0.0.1", "::1", "127.0.0.1", "::1", hostPort, hostPort, 2, kLogin}};
  sessions.users = {{account.userId, kLogin, true}, {kPeerId, kPeer, true}};
  // The same id is in the media server's credentials, the host's --id and the announced call; they
  // have to stay equal.
  sessions.nextSessionId = kSessionId;
  session->setSessions(sessions);
}

bool ConsultationDoubles::announceIncomingCall() {
  return session->announceSession({.id = kSessionId, .name = kPeer, .relay = false, .video = true});
}

std::vector<nlohmann::json> ConsultationDoubles::hostReport() const {
  std::vector<nlohmann::json> entries;
  std::ifstream report(hostFolder.path() / "report.jsonl");
  std::string line;
  while (std::getline(report, line)) {
    // Parsing without exceptions lets a half-written last line be skipped; a later call reads the
    // file afresh and finds it whole. A file not there yet gives an empty list.
    nlohmann::json entry = nlohmann::json::parse(line, nullptr, false);
    if (!entry.is_discarded()) entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<uint8_t> ConsultationDoubles::sessionCallCodes() const {
  std::vector<uint8_t> codes;
  for (const testing_support::FakeCall& call : session->calls()) codes.push_back(call.code);
  return codes;
}

}  // namespace consultation
