/*
 * Keeps the services of one session in a map keyed by service name and filled from a server reply.
 * Load makes the call, readServicesReply turns the whole reply into plain rows, and AddService
 * stores each row as a QZSessionService. The loaded flag makes later Load calls return at once
 * until Clear empties the map. Both removal methods scan the whole map, because neither number nor
 * owner is its key.
 */
#include "QZServicesInfo.h"

#include "QZContactManager.h"
#include "QZReply.h"
#include "QZSystem.h"
#include "QZValueList.h"
#include "ZenBool.h"
#include "ZenInt4.h"

namespace {

// One row of the reply; nothing when an item is missing or an address, port or number is of another type.
std::optional<QZServicesInfo::Service> readRow(const QZValueList& row) {
  if (row.getCount() < 7) return std::nullopt;
  // The length tells two row layouts apart. With 7 or 8 items, two addresses follow the name, and
  // ports, number and owner are at 3 to 6; with 9 or more there are four addresses, and the rest
  // is at 5 to 8. The address loop therefore reads portsAt - 1 items, 2 or 4.
  const bool apart = row.getCount() >= 9;
  const uint32_t portsAt = apart ? 5 : 3;
  const auto* name = row.get()->get(0);
  const auto* publicPort = row.itemAs<ZenInt4>(portsAt);
  const auto* privatePort = row.itemAs<ZenInt4>(portsAt + 1);
  const auto* number = row.itemAs<ZenInt4>(portsAt + 2);
  const auto* owner = row.get()->get(portsAt + 3);
  if (!name || !publicPort || !privatePort || !number || !owner) return std::nullopt;
  const ZenInet* addresses[4] = {};
  for (uint32_t index = 0; index < portsAt - 1; ++index) {
    addresses[index] = row.itemAs<ZenInet>(1 + index);
    if (!addresses[index]) return std::nullopt;
  }
  QZServicesInfo::Service service;
  service.name = QZValueList::textOf(*name);
  if (apart) {
    service.publicAddress = ZenInet(*addresses[0], *addresses[1]);
    service.privateAddress = ZenInet(*addresses[2], *addresses[3]);
  } else {
    service.publicAddress = *addresses[0];
    service.privateAddress = *addresses[1];
  }
  // Ports travel as 32-bit numbers; only their low 16 bits are a port.
  service.publicPort = static_cast<uint16_t>(publicPort->getValue());
  service.privatePort = static_cast<uint16_t>(privatePort->getValue());
  service.number = static_cast<uint32_t>(number->getValue());
  service.ownerLogin = QZValueList::textOf(*owner);
  return service;
}

}  // namespace

QZServicesInfo::QZServicesInfo(QZSystem& system, uint32_t sessionId) : system(system), sessionId(sessionId) {}

QZServicesInfo::~QZServicesInfo() = default;

bool QZServicesInfo::Load() {
  if (loaded) return true;
  ZenList arguments(2);
  arguments.set(0, std::make_unique<ZenInt4>(static_cast<int32_t>(sessionId)));
  arguments.set(1, std::make_unique<ZenBool>(1));
  bool lost = false;
  std::unique_ptr<ZenMessage> answer = system.CallServer(kGetServicesCall, arguments, &lost);
  if (lost) return false;
  if (!answer) return loaded;
  const std::optional<std::vector<Service>> services =
      system.ReadReply(kGetServicesCall, std::move(answer), readServicesReply);
  // A failed call or an unusable reply leaves loaded false, so the next Load asks the server
  // again.
  if (!services) return loaded;
  for (const Service& service : *services) AddService(service);
  loaded = true;
  return true;
}

std::optional<std::vector<QZServicesInfo::Service>> QZServicesInfo::readServicesReply(const QZReply& reply) {
  if (!reply.isSuccessOf(kGetServicesCall)) return std::nullopt;
  const QZValueList& rows = reply.getItems();
  if (!rows.get()) return std::nullopt;
  std::vector<Service> services;
  for (uint32_t index = 0; index < rows.getCount(); ++index) {
    const std::optional<Service> service = readRow(QZValueList(rows.itemAs<ZenCollection>(index)));
    // One bad row rejects the whole reply, so no part of it reaches the map.
    if (!service) return std::nullopt;
    services.push_back(*service);
  }
  return services;
}

void QZServicesInfo::AddService(const Service& service) {
  // The search and the insertion under one hold of the map's lock.
  const iterator found = find(service.name);
  // The first service under a name stays; a later one is ignored, its addresses and ports
  // included.
  if (found != end()) return;
  auto added = std::make_shared<QZSessionService>();
  added->SetAddresses(service.publicAddress, service.privateAddress);
  added->SetFirstPort(service.publicPort);
  added->SetSecondPort(service.privatePort);
  added->SetNumber(service.number);
  added->SetOwnerLogin(service.ownerLogin);
  added->SetUseFirstAddress(system.IsServerPublic() ? 1 : 0);
  insert(service.name, added);
}

void QZServicesInfo::RemoveService(uint32_t number) {
  const iterator last = end();
  iterator service;
  service = begin();
  while (service != last) {
    if (service->second->GetNumber() == number) {
      // The iterator moves on before erase invalidates the old position. The scan continues after
      // a hit, so every service with this number is removed.
      erase(service++);
    } else {
      ++service;
    }
  }
}

std::vector<uint32_t> QZServicesInfo::RemoveServicesOfUser(uint32_t userId) {
  std::vector<uint32_t> removed;
  // Services hold their owner's login, not the user id, so the id is first turned into a contact.
  // An unknown id removes nothing and returns an empty list.
  const std::shared_ptr<QZContact> contact = system.GetContactManager().GetContactById(userId, false);
  if (!contact) return removed;
  const iterator last = end();
  iterator service;
  service = begin();
  while (service != last) {
    if (service->second->GetOwnerLogin() == contact->GetLogin()) {
      removed.push_back(service->second->GetNumber());
      erase(service++);
    } else {
      ++service;
    }
  }
  return removed;
}

void QZServicesInfo::Clear() {
  if (!loaded) return;
  clear();
  loaded = false;
}
