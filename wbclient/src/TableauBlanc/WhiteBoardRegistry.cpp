#include "WhiteBoardRegistry.h"

#include "CMessage.h"
#include "CMsgMultiObjet.h"
#include "CMsgObjet.h"
#include "CMsgPing.h"
#include "CMsgServeurEnterSession.h"
#include "CParticipantMessage.h"
#include "CServeurMessage.h"
#include "CWhiteBoardMessage.h"
#include "MapperBase.h"

Serializer& readById(Serializer& serializer, std::unique_ptr<Serializable>& instance) {
  instance.reset();
  try {
    uint32_t id;
    serializer.readU32(id);
    const MapperBase* mapper = MapperBase::getMapper(serializer.isBuffered() ? 1 : 0);
    if (!mapper) return serializer;
    std::unique_ptr<Serializable> created = mapper->create(id);
    if (!created) return serializer;
    created->deserialize(serializer);
    instance = std::move(created);
  } catch (const SerializerException&) {
    // A body shorter than its fields: nothing half-read leaves here.
  }
  return serializer;
}

void initWhiteboardClasses() {
  CMessage message;
  CWhiteBoardMessage whiteBoardMessage;
  CParticipantMessage participantMessage;
  CServeurMessage serveurMessage;
  CMsgObjet objet;
  CMsgMultiObjet multiObjet;
  CMsgPing ping;
  CMsgServeurEnterSession serveurEnterSession;
}
