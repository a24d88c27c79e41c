#include "CMsgCreate.h"

#include "CListeObjet.h"
#include "CObjetBase.h"
#include "CWhiteBoardDoc.h"
#include "MapperBase.h"
#include "SerializationMapper.h"
#include "Serializer.h"
#include "WhiteBoardMessageListener.h"

#include <memory>

namespace {
[[maybe_unused]] const uint32_t registrationOfCMsgCreate =
    SerializationMapper<1>::Register<CMsgCreate>(CMsgCreate::kId);
}  // namespace

CMsgCreate::CMsgCreate() = default;

CMsgCreate::CMsgCreate(uint32_t senderId, CObjetBase* object)
    : CWhiteBoardMessage(senderId), m_object(object), m_ownsObject(object != nullptr) {
  if (m_object) m_object->addRef();
}

CMsgCreate::~CMsgCreate() { releaseObject(); }

void CMsgCreate::serialize(Serializer& serializer) {
  CWhiteBoardMessage::serialize(serializer);
  if (!m_object) return;
  serializer.writeU32(static_cast<uint32_t>(m_object->getType()));
  m_object->serialize(serializer);
}

void CMsgCreate::deserialize(Serializer& serializer) {
  releaseObject();
  CWhiteBoardMessage::deserialize(serializer);
  uint32_t type;
  serializer.readU32(type);
  // Only drawing object classes are made here: a message id in this place would nest messages without end.
  const MapperBase* mapper = MapperBase::getMapper(serializer.isBuffered() ? 1 : 0);
  std::unique_ptr<Serializable> instance = mapper ? mapper->create(type) : nullptr;
  if (!dynamic_cast<CObjetBase*>(instance.get())) return;
  // A body that ends early throws from here, and the whole message is dropped.
  instance->deserialize(serializer);
  m_object = static_cast<CObjetBase*>(instance.release());
  m_ownsObject = true;
}

uint32_t CMsgCreate::getId() const { return kId; }

int CMsgCreate::apply(CWhiteBoardDoc& document) {
  // Its reference goes to one list, once.
  if (!m_ownsObject) return 0;
  // The list takes over the message's reference.
  document.getObjects().pushFront(m_object);
  m_ownsObject = false;
  if (WhiteBoardMessageListener* listener = document.getMessageListener()) listener->onCreate(*this);
  return 1;
}

CObjetBase* CMsgCreate::getObject() const { return m_object; }

void CMsgCreate::releaseObject() {
  if (m_object && m_ownsObject) m_object->release();
  m_object = nullptr;
  m_ownsObject = false;
}
