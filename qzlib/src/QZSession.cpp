/*
 * Carries out one session's calls to the server and decides how its media travel. Join turns the
 * reply into the addresses, ports and network type kept in the base, marks the session active and
 * loads its services. Codec settings, users and services are fetched on demand by their getters,
 * so a getter may wait for a server call. UseRelay brings the pieces together: it weighs the relay
 * flag, the connection mode, the first user's contact and the network types against the
 * direct-path table. The reply readers are static and store nothing, so a malformed reply changes
 * no settings or addresses.
 */
#include "QZSession.h"

#include "QZContactManager.h"
#include "QZReply.h"
#include "QZSTUNManager.h"
#include "QZSystem.h"
#include "QZValueList.h"
#include "ZenInt4.h"

namespace {

// 1 where a direct media path is possible: [connection mode][own network type][peer network type].
constexpr uint8_t kDirectPath[3][6][6] = {
    {{1, 1, 1, 1, 0, 0},
     {1, 1, 1, 1, 0, 0},
     {1, 1, 1, 1, 0, 0},
     {1, 1, 1, 1, 0, 0},
     {0, 0, 0, 0, 0, 0},
     {0, 0, 0, 0, 0, 0}},
    {{1, 1, 1, 1, 0, 0},
     {1, 1, 1, 1, 0, 0},
     {1, 1, 1, 1, 0, 0},
     {1, 1, 1, 1, 0, 0},
     {0, 0, 0, 0, 0, 0},
     {0, 0, 0, 0, 0, 0}},
    {{0, 0, 0, 0, 0, 0},
     {0, 0, 0, 0, 0, 0},
     {0, 0, 0, 0, 0, 0},
     {0, 0, 0, 0, 0, 0},
     {0, 0, 0, 0, 0, 0},
     {0, 0, 0, 0, 0, 0}},
};

// The numbers of a settings list after its codec name; nothing when an item is missing or not a number.
template <size_t Count>
std::optional<std::array<uint32_t, Count>> numbersAfterName(const QZValueList& list) {
  std::array<uint32_t, Count> numbers{};
  // The name item has to exist as well, because readCodecsReply dereferences item 0 once this has
  // succeeded. Three numbers therefore need a list of at least 4 items; surplus items are ignored.
  if (list.getCount() < Count + 1 || !list.get()->get(0)) return std::nullopt;
  for (uint32_t index = 0; index < Count; ++index) {
    const auto* number = list.itemAs<ZenInt4>(index + 1);
    if (!number) return std::nullopt;
    numbers[index] = static_cast<uint32_t>(number->getValue());
  }
  return numbers;
}

bool moreThanOne(const QZProtectedList<std::shared_ptr<QZContact>>& contacts) {
  size_t count = 0;
  const QZProtectedList<std::shared_ptr<QZContact>>::const_iterator last = contacts.end();
  for (QZProtectedList<std::shared_ptr<QZContact>>::const_iterator contact = contacts.begin(); contact != last;
       ++contact) {
    ++count;
  }
  return count > 1;
}

}  // namespace

// The relay flag is fixed here for the life of the session: one invited contact gives 0, three
// give 1. Even with 0, UseRelay can still choose the media server.
QZSession::QZSession(QZSystem& system, uint32_t id, const ZenString& name,
                     const QZProtectedList<std::shared_ptr<QZContact>>& invited, uint8_t video)
    : system(system),
      video(video),
      relay(moreThanOne(invited) ? 1 : 0),
      serverListed(false),
      id(id),
      name(name),
      users(system, id, invited),
      services(system, id) {}

// The ids only decide the relay flag and are not handed to the users table, which GetUsers fills
// from the server.
QZSession::QZSession(QZSystem& system, uint32_t id, const ZenString& name, const std::vector<uint32_t>& userIds,
                     uint8_t video)
    : system(system),
      video(video),
      relay(userIds.size() > 1 ? 1 : 0),
      serverListed(false),
      id(id),
      name(name),
      users(system, id),
      services(system, id) {}

// Being server listed makes UseRelay judge the direct path by the session's own network type,
// which Join stores, instead of by a contact's.
QZSession::QZSession(QZSystem& system, uint32_t id, const ZenString& name, uint8_t relay, uint8_t video)
    : system(system),
      video(video),
      relay(relay),
      serverListed(true),
      id(id),
      name(name),
      users(system, id),
      services(system, id) {}

QZSession::~QZSession() = default;

bool QZSession::Join() {
  ZenList arguments(2);
  arguments.set(0, std::make_unique<ZenInt4>(static_cast<int32_t>(id)));
  arguments.set(1, std::make_unique<ZenInt4>(system.GetSTUNManager().GetMediaPort()));
  std::unique_ptr<ZenMessage> answer = system.CallServer(kJoinCall, arguments);
  if (!answer) return false;
  // Set from inside the reader because an empty place has two meanings: a refused reply, or an
  // accepted one that could not be read. In the second case Join still returns true but the
  // session does not become active.
  bool joined = false;
  const std::optional<JoinPlace> place = system.ReadReply(kJoinCall, std::move(answer), [&](const QZReply& reply) {
    joined = reply.isSuccessOf(kJoinCall);
    return readJoinReply(reply);
  });
  if (!joined) return false;
  if (place) {
    SetAddresses(place->publicAddress, place->privateAddress);
    SetFirstPort(place->publicPort);
    SetSecondPort(place->privatePort);
    SetNetworkType(place->networkType);
    joinedOnce = true;
    // Set after the addresses, ports and type, so a thread that finds the session active on its
    // first join also finds those stored.
    active = true;
  }
  services.Load();
  return true;
}

std::optional<QZSession::JoinPlace> QZSession::readJoinReply(const QZReply& reply) {
  const QZValueList& items = reply.getItems();
  if (!reply.isSuccessOf(kJoinCall) || items.getCount() < 5) return std::nullopt;
  // 5 or 6 items: whole addresses; 7 or more: the IPv4 and IPv6 items of each address apart.
  const bool apart = items.getCount() >= 7;
  // With 5 items the addresses are at 0 and 1, the ports at 2 and 3 and the network type at 4.
  // With 7 items four address parts come first, which moves the ports to 4 and 5 and the type to
  // 6.
  const uint32_t portsAt = apart ? 4 : 2;
  const ZenInet* addresses[4] = {};
  for (uint32_t index = 0; index < portsAt; ++index) {
    addresses[index] = items.itemAs<ZenInet>(index);
    if (!addresses[index]) return std::nullopt;
  }
  const auto* publicPort = items.itemAs<ZenInt4>(portsAt);
  const auto* privatePort = items.itemAs<ZenInt4>(portsAt + 1);
  const auto* networkType = items.itemAs<ZenInt4>(portsAt + 2);
  if (!publicPort || !privatePort || !networkType) return std::nullopt;
  JoinPlace place;
  if (apart) {
    place.publicAddress = ZenInet(*addresses[0], *addresses[1]);
    place.privateAddress = ZenInet(*addresses[2], *addresses[3]);
  } else {
    place.publicAddress = *addresses[0];
    place.privateAddress = *addresses[1];
  }
  // Ports travel as 32-bit numbers; only their low 16 bits are a port.
  place.publicPort = static_cast<uint16_t>(publicPort->getValue());
  place.privatePort = static_cast<uint16_t>(privatePort->getValue());
  place.networkType = static_cast<uint32_t>(networkType->getValue());
  return place;
}

void QZSession::Exit() {
  // Cleared before the call so that the session manager stops reporting this session as active
  // while the server is still answering. joinedOnce stays set, and RemoveSession relies on it to
  // raise the leaving event later.
  active = false;
  ZenList arguments(1);
  arguments.set(0, std::make_unique<ZenInt4>(static_cast<int32_t>(id)));
  system.CallServer(kExitCall, arguments);
}

void QZSession::LoadCodecs() {
  if (codecsLoaded) return;
  ZenList arguments(1);
  arguments.set(0, std::make_unique<ZenInt4>(static_cast<int32_t>(id)));
  std::unique_ptr<ZenMessage> answer = system.CallServer(kGetCodecsCall, arguments);
  if (!answer) return;
  const auto settings = system.ReadReply(kGetCodecsCall, std::move(answer), readCodecsReply);
  if (!settings) return;
  // Locked only now, so the settings lock is not held during the server call. The flag is set
  // after both settings, within the lock: whoever sees it set and then takes the lock reads the
  // loaded values.
  std::lock_guard<std::mutex> guard(settingsLock);
  audioSettings = settings->first;
  videoSettings = settings->second;
  codecsLoaded = true;
}

std::optional<std::pair<QZSession::AudioSettings, QZSession::VideoSettings>> QZSession::readCodecsReply(
    const QZReply& reply) {
  const auto lists = reply.getItems().itemsAs<ZenCollection, ZenCollection>();
  if (!reply.isSuccessOf(kGetCodecsCall) || !lists) return std::nullopt;
  // Audio comes first, then video. The audio list needs 4 items (codec, sample rate, bits, bit
  // rate) and the video list 6; if either falls short, neither is used.
  const QZValueList audio(&std::get<0>(*lists));
  const QZValueList video(&std::get<1>(*lists));
  const auto audioNumbers = numbersAfterName<3>(audio);
  const auto videoNumbers = numbersAfterName<5>(video);
  if (!audioNumbers || !videoNumbers) return std::nullopt;
  AudioSettings audioSettings{QZValueList::textOf(*audio.get()->get(0)), (*audioNumbers)[0], (*audioNumbers)[1], (*audioNumbers)[2]};
  VideoSettings videoSettings{QZValueList::textOf(*video.get()->get(0)), (*videoNumbers)[0], (*videoNumbers)[1],
                              (*videoNumbers)[2],           (*videoNumbers)[3], (*videoNumbers)[4]};
  return std::make_pair(audioSettings, videoSettings);
}

// Returns a copy made under the lock. If no load has succeeded yet, the codec is empty and the
// numbers are 0.
QZSession::VideoSettings QZSession::GetVideoCodecs() {
  LoadCodecs();
  std::lock_guard<std::mutex> guard(settingsLock);
  return videoSettings;
}

QZSession::AudioSettings QZSession::GetAudioCodecs() {
  LoadCodecs();
  std::lock_guard<std::mutex> guard(settingsLock);
  return audioSettings;
}

QZSessionUsers& QZSession::GetUsers() {
  users.Load();
  return users;
}

QZSessionUsers& QZSession::ReloadUsers() {
  users.Reload();
  return users;
}

QZServicesInfo& QZSession::GetServices() {
  services.Load();
  return services;
}

bool QZSession::HasDirectPath(uint32_t connectionMode, uint32_t ownType, uint32_t peerType) {
  // The bounds must be checked before indexing the 3 by 6 by 6 table. For example mode 0 with
  // types 2 and 3 gives a path, while type 4 or 5 on either side, or mode 2, gives none.
  if (connectionMode > 2 || ownType > 5 || peerType > 5) return false;
  return kDirectPath[connectionMode][ownType][peerType] == 1;
}

bool QZSession::UseRelay() {
  if (relay) return true;
  const int mode = system.GetSessionManager().GetConnectionMode();
  if (mode == QZSTUNManager::kRelayOnlyMode) return true;
  users.Load();
  std::optional<std::shared_ptr<QZUser>> first;
  {
    // Only the first user is looked at. The inner block ends the iterators before the contact and
    // STUN managers are called; the copied pointer keeps the user alive.
    const QZSessionUsers::iterator last = users.end();
    const QZSessionUsers::iterator entry = users.begin();
    if (entry != last) first = entry->second;
  }
  bool reachable = false;
  uint32_t peerType = kNoPeerNetworkType;
  if (first) {
    if (!*first) return true;
    const uint32_t userId = (*first)->GetId();
    const std::shared_ptr<QZContact> contact = system.GetContactManager().GetContactById(userId, false);
    // Without a contact there is no peer type for the table, so the STUN manager's answer for the
    // user id decides alone.
    if (!contact) return !system.GetSTUNManager().IsDirectlyReachable(userId);
    reachable = system.GetSTUNManager().ProbeDirectPath(*contact);
    peerType = contact->GetNetworkType();
  }
  if (reachable) return false;
  // A session created here without users keeps peer type 5, for which the table has no direct
  // path, so it is relayed. A negative mode turns into a huge unsigned value below, falls outside
  // the table and is relayed too.
  const uint32_t peer = serverListed ? GetNetworkType() : peerType;
  return !HasDirectPath(static_cast<uint32_t>(mode), system.GetNetworkType(), peer);
}
