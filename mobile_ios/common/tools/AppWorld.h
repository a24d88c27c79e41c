#pragma once

#include "FakeMediaServer.h"
#include "FakeSessionServer.h"
#include "FakeWebService.h"
#include "WhiteboardHostProcess.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

class ZenSSLContext;

// The doubles two instances of the program meet, each on an ephemeral loopback port: the web service knowing both
// accounts, the session server binding each connection to its account and routing calls between them, the media
// server relaying the conference of the two over DTLS, the whiteboard host serving the call's session, and a
// loopback check host.
class AppWorld {
 public:
  // The session id the session server gives the call, which the whiteboard host serves.
  static constexpr int32_t kSessionId = 500;
  // The media server speaks DTLS only.
  static constexpr bool kMediaOverDtls = true;

  struct Account {
    std::string login;
    int32_t userId;
    std::string firstName;

    std::string password() const { return login + "-pw"; }
    // What the person types to log in (an e-mail address), which the web service knows; also the address the
    // other's contact book gives.
    std::string email() const { return login + "@clinic.test"; }
    // As the contact picker shows it.
    std::string shownName() const;
  };
  static const Account kUser;
  static const Account kPeer;

  // The host's folder (its certificate and report) goes under the folder.
  explicit AppWorld(const std::filesystem::path& folder);
  ~AppWorld();
  AppWorld(const AppWorld&) = delete;
  AppWorld& operator=(const AppWorld&) = delete;

  // The program's options to reach the doubles, with its microphone's tone.
  std::vector<std::string> optionsFor(double toneHertz) const;
  std::string sessionCa() const;

  testing_support::FakeWebService& webService() { return web; }
  const testing_support::FakeSessionServer& sessionServer() const { return session; }
  testing_support::FakeMediaServer& mediaServer() { return *media; }

 private:
  struct ContextReleaser {
    void operator()(ZenSSLContext* context) const;
  };

  void startWhiteboardHost(const std::filesystem::path& folder);
  void setUpSessionServer();

  testing_support::FakeWebService web;
  testing_support::FakeSessionServer session;
  // Declared in the order of need: the media server goes before the context it speaks with.
  std::unique_ptr<ZenSSLContext, ContextReleaser> mediaContext;
  std::unique_ptr<testing_support::FakeMediaServer> media;
  std::unique_ptr<consultation::WhiteboardHostProcess> whiteboardHost;
  uint16_t whiteboardPort = 0;
  uint16_t checkPort = 0;
  int checkHost = -1;
};
