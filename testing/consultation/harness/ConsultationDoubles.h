#pragma once

#include "FakeMediaServer.h"
#include "FakeSessionServer.h"
#include "SpoofingRelay.h"
#include "TestSupport.h"
#include "WhiteboardHostProcess.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

class ZenSSLContext;

namespace consultation {

// The media a consultation's sessions give: the media server on loopback, Speex at 16 kHz, 320 × 240 pictures at
// 15 frames a second with a key frame every 30, in the video codec named.
void setLoopbackMedia(testing_support::FakeSessions& sessions, const testing_support::FakeMediaServer& media,
                      const std::string& videoCodec);

// How the consultation comes about: the client calls the peer, the peer calls the client, or the session server
// dies once the client has logged in and listed its contacts, and no call can be placed.
enum class ConsultationRoad { OutgoingCall, IncomingCall, LostServer };

// What changes from one consultation to another.
struct ConsultationSetup {
  ConsultationRoad road = ConsultationRoad::OutgoingCall;
  // The media server speaks DTLS; without, plain UDP, which the client reaches only through its fall-back setting.
  bool dtls = true;
  // The client's plain-UDP fall-back for a media server without DTLS (off by default, as in the client).
  bool plainUdpFallback = false;
  // The client reaches the media server's public socket through a relay on loopback, named as both of the server's
  // addresses, which records what the client sends and can speak to the client in the server's name.
  bool mediaRelay = false;
  // The session's video codec as the session server names it, the application's video output format (12: 24-bit
  // R G B pictures, 20: the H.264 stream with start codes) and the number of pictures the media go on for.
  std::string videoCodec = "XviD";
  int32_t videoOutputFormat = 12;
  size_t picturesToRender = 20;
  // The whiteboard host program.
  std::string whiteboardHost;
};

// The peers of one call on loopback, each on ephemeral ports: the session server scripted for the call, the media
// server playing the conference and reflecting the client's media at position 0, and the whiteboard host with an
// image and a PDF document. The data folder holds the session server's CA as "RootCertificate.crt", so that the
// client trusts the three and the session server signs the client's certificate with it.
class ConsultationDoubles {
 public:
  static constexpr const char* kLogin = "alice";
  static constexpr const char* kPassword = "secret";
  static constexpr const char* kPeer = "peer";
  static constexpr int32_t kPeerId = 7;
  static constexpr int32_t kSessionId = 500;
  static constexpr const char* kPdfName = "report";
  static constexpr int32_t kPdfPage = 2;

  explicit ConsultationDoubles(ConsultationSetup setup);
  ~ConsultationDoubles();
  ConsultationDoubles(const ConsultationDoubles&) = delete;
  ConsultationDoubles& operator=(const ConsultationDoubles&) = delete;

  const ConsultationSetup& setup() const { return chosen; }
  const std::filesystem::path& dataFolder() const { return data.path(); }
  testing_support::FakeSessionServer& sessionServer() { return *session; }
  testing_support::FakeMediaServer& mediaServer() { return *media; }
  // Only with the setup's media relay.
  testing_support::SpoofingRelay& mediaRelay() { return *relay; }
  WhiteboardHostProcess& whiteboardHost() { return *host; }
  uint16_t whiteboardPort() const { return hostPort; }
  uint32_t hostBoard() const { return board; }

  // The host's image and document bytes, and the image the client sends.
  const std::string& imageBytes() const { return image; }
  const std::string& pdfBytes() const { return pdf; }
  const std::string& sentImageBytes() const { return sentImage; }

  // The session server tells the client that the peer created the session and invites it.
  bool announceIncomingCall();

  // What the host received from peers so far, one object per message, in order.
  std::vector<nlohmann::json> hostReport() const;
  // The codes of the calls the session server received, in order.
  std::vector<uint8_t> sessionCallCodes() const;

 private:
  struct ContextReleaser {
    void operator()(ZenSSLContext* context) const;
  };

  void startWhiteboardHost();
  void scriptSessionServer();

  // Declared in the order of need: the media server goes before the context it speaks with.
  ConsultationSetup chosen;
  testing_support::TemporaryDirectory data;
  testing_support::TemporaryDirectory hostFolder;
  std::string image;
  std::string pdf;
  std::string sentImage;
  std::unique_ptr<testing_support::FakeSessionServer> session;
  std::unique_ptr<ZenSSLContext, ContextReleaser> mediaContext;
  std::unique_ptr<testing_support::FakeMediaServer> media;
  std::unique_ptr<testing_support::SpoofingRelay> relay;
  std::unique_ptr<WhiteboardHostProcess> host;
  uint16_t hostPort = 0;
  uint32_t board = 0;
};

}  // namespace consultation
