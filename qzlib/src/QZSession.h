#pragma once

#include "QZContact.h"
#include "QZNetworkContact.h"
#include "QZProtectedList.h"
#include "QZServicesInfo.h"
#include "QZSessionUsers.h"
#include "ZenInet.h"
#include "ZenMessage.h"
#include "ZenString.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QZReply;
class QZSystem;

// One conference session of the session server: joining and leaving it, its codec settings (asked for once),
// its users and services (each loaded once, then kept current by the session manager), and whether its media
// go through the media server. The actions thread and the session thread both use a session, so its flags and
// settings are guarded; the addresses, ports and network type of the join reply are the base's.
class QZSession : public QZNetworkContact {
 public:
  static constexpr uint8_t kGetCodecsCall = 2;
  static constexpr uint8_t kJoinCall = 7;
  static constexpr uint8_t kExitCall = 8;
  // The peer's network type when the session has no user to ask.
  static constexpr uint32_t kNoPeerNetworkType = 5;

  struct VideoSettings {
    std::string codec;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t frameRate = 0;
    uint32_t bitRate = 0;  // kbit/s
    uint32_t keyFrameInterval = 0;
  };

  struct AudioSettings {
    std::string codec;
    uint32_t sampleRate = 0;  // Hz
    uint32_t bitsPerSample = 0;
    uint32_t bitRate = 0;  // kbit/s
  };

  // Where the join reply says the session's media are reached.
  struct JoinPlace {
    ZenInet publicAddress;
    ZenInet privateAddress;
    uint16_t publicPort = 0;
    uint16_t privatePort = 0;
    uint32_t networkType = 0;
  };

  // A session this client creates for the invited contacts: its users are those contacts; more than one
  // goes through the media server.
  QZSession(QZSystem& system, uint32_t id, const ZenString& name,
            const QZProtectedList<std::shared_ptr<QZContact>>& invited, uint8_t video);
  // A session this client creates for the users with the ids; its users are loaded from the server.
  QZSession(QZSystem& system, uint32_t id, const ZenString& name, const std::vector<uint32_t>& userIds, uint8_t video);
  // A session the server lists.
  QZSession(QZSystem& system, uint32_t id, const ZenString& name, uint8_t relay, uint8_t video);
  ~QZSession() override;

  // Call 7 with the media port; false when the server did not accept. An accepted reply of at least 5 items
  // gives the session's addresses, ports and network type and marks it joined and active; the services are
  // then refreshed.
  bool Join();
  // Clears the active flag, then call 8; the reply is not looked at.
  void Exit();
  // Call 2 unless the settings are loaded; a failed call leaves them as they were, to be asked again.
  void LoadCodecs();
  VideoSettings GetVideoCodecs();
  AudioSettings GetAudioCodecs();
  QZSessionUsers& GetUsers();
  // The users as the server lists them now: GetUsers loads them only once.
  QZSessionUsers& ReloadUsers();
  QZServicesInfo& GetServices();
  // The client joins the whiteboard as a client and never hosts it.
  bool CanHostWhiteboard() const { return false; }
  bool CanJoinWhiteboard() const { return true; }
  // Whether the media go through the media server rather than straight to the other user.
  bool UseRelay();

  uint32_t GetId() const { return id; }
  const ZenString& GetName() const { return name; }
  bool HasVideo() const { return video != 0; }
  bool IsRelayed() const { return relay != 0; }
  bool IsJoinedOnce() const { return joinedOnce; }
  bool IsActive() const { return active; }
  bool IsServerListed() const { return serverListed; }
  bool AreCodecsLoaded() const { return codecsLoaded; }

  // Whether the direct-path table gives a direct media path for the connection mode and the two network
  // types; values outside the table give none.
  static bool HasDirectPath(uint32_t connectionMode, uint32_t ownType, uint32_t peerType);

  // The place an accepted join reply gives: nothing when it holds fewer than 5 items or an item of another
  // type.
  static std::optional<JoinPlace> readJoinReply(const QZReply& reply);
  // The settings of an accepted get-codec-list reply of exactly 2 lists.
  static std::optional<std::pair<AudioSettings, VideoSettings>> readCodecsReply(const QZReply& reply);

 private:
  QZSystem& system;
  const uint8_t video;
  const uint8_t relay;
  std::atomic<bool> joinedOnce{false};
  std::atomic<bool> active{false};
  const bool serverListed;
  std::atomic<bool> codecsLoaded{false};
  const uint32_t id;
  const ZenString name;
  QZSessionUsers users;
  std::mutex settingsLock;  // guards both settings
  VideoSettings videoSettings;
  AudioSettings audioSettings;
  QZServicesInfo services;
};
