#include "MCUMessageRegistry.h"

#include "MCUPing.h"
#include "MCUPingAck.h"
#include "MapperBase.h"

Serializer& readMessage(Serializer& serializer, std::shared_ptr<MCUMsg>& message) {
  message.reset();
  uint32_t id;
  serializer.readU32(id);
  const MapperBase* mapper = MapperBase::getMapper(serializer.isBuffered() ? 1 : 0);
  if (!mapper) return serializer;
  std::shared_ptr<MCUMsg> created = std::dynamic_pointer_cast<MCUMsg>(mapper->createShared(id));
  if (!created) return serializer;
  created->deserialize(serializer);
  message = std::move(created);
  return serializer;
}

// Defined beside readMessage: referencing every class here keeps the static library's linker from dropping the
// classes, and their registrations, that a program never names.
void linkAllMCUMessages() {
  MCUPing ping;
  MCUPingAck pingAck;
}
