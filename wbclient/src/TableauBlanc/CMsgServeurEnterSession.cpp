#include "CMsgServeurEnterSession.h"

#include "CListeObjet.h"
#include "CMsgCreate.h"
#include "CMsgWbAttach.h"
#include "CWhiteBoardDoc.h"
#include "SerializationMapper.h"
#include "Serializer.h"
#include "WhiteBoardSession.h"
#include "WhiteBoardSocketPear.h"
#include "WhiteBoardSocketServeur.h"
#include "WhiteboardManager.h"

#include <map>
#include <mutex>

namespace {
[[maybe_unused]] const uint32_t registrationOfCMsgServeurEnterSession =
    SerializationMapper<1>::Register<CMsgServeurEnterSession>(CMsgServeurEnterSession::kId);
}  // namespace

CMsgServeurEnterSession::CMsgServeurEnterSession() = default;

CMsgServeurEnterSession::CMsgServeurEnterSession(uint32_t whiteboardId) : m_whiteboardId(whiteboardId) {}

CMsgServeurEnterSession::~CMsgServeurEnterSession() = default;

void CMsgServeurEnterSession::serialize(Serializer& serializer) {
  CServeurMessage::serialize(serializer);
  serializer.writeU32(m_whiteboardId);
}

void CMsgServeurEnterSession::deserialize(Serializer& serializer) {
  CServeurMessage::deserialize(serializer);
  serializer.readU32(m_whiteboardId);
}

uint32_t CMsgServeurEnterSession::getId() const { return kId; }

int CMsgServeurEnterSession::apply(whiteboard::WhiteBoardManager& manager,
                                   const std::shared_ptr<whiteboard::WhiteBoardSocketPear>& peer) {
  // A peer that already entered a session stays where it is: moving it again would list it twice.
  if (!peer->isOwnedBy(&manager)) return 0;
  // The connection is taken under the manager's lock: a close, or the session's last peer failing on the sending
  // thread, may delete the session as soon as hostSession returns.
  if (!manager.hostSession(m_whiteboardId)) return 0;
  const auto server =
      std::dynamic_pointer_cast<whiteboard::WhiteBoardSocketServeur>(manager.getSessionSocket(m_whiteboardId));
  if (!server) return 0;
  manager.detachPear(peer);
  server->addPear(peer);
  const uint32_t participantId = manager.getParticipantId();
  const std::map<uint32_t, CWhiteBoardDoc*> documents = server->getListeners();
  for (const auto& [whiteboardId, document] : documents)
    manager.post(new CMsgWbAttach(whiteboardId, document->getName()), peer);
  for (const auto& [whiteboardId, document] : documents) {
    CListeObjet& objects = document->getObjects();
    std::lock_guard lock(objects.getMutex());
    const auto& list = objects.getObjects();
    for (auto object = list.rbegin(); object != list.rend(); ++object) {
      auto* create = new CMsgCreate(participantId, *object);
      create->setWhiteboardId(whiteboardId);
      manager.post(create, peer);
    }
  }
  return 1;
}

uint32_t CMsgServeurEnterSession::getWhiteboardId() const { return m_whiteboardId; }
