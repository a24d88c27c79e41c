/*
 * Carries an image's bytes and then its flag after the base fields, and reads them back in that
 * order.
 */
#include "CObjetImg.h"

#include "SerializationMapper.h"
#include "Serializer.h"

namespace {
[[maybe_unused]] const uint32_t registrationOfCObjetImg = SerializationMapper<1>::Register<CObjetImg>(CObjetImg::kType);
}  // namespace

CObjetImg::CObjetImg() : CObjetBase("Image") {}

CObjetImg::CObjetImg(const CByteBuffer& contents, uint8_t flag)
    : CObjetBase("Image"), m_contents(contents), m_flag(flag) {}

CObjetImg::~CObjetImg() = default;

void CObjetImg::serialize(Serializer& serializer) {
  CObjetBase::serialize(serializer);
  m_contents.write(serializer);
  serializer.writeUChar(m_flag);
}

void CObjetImg::deserialize(Serializer& serializer) {
  CObjetBase::deserialize(serializer);
  m_contents.read(serializer);
  serializer.readUChar(m_flag);
  // Comes after the base fields are read, so nothing read here replaces it; constructing an image
  // with flag 0 does not touch its access.
  if (m_flag == 0) setAccess(0);
}

int32_t CObjetImg::getType() const { return kType; }

const CByteBuffer& CObjetImg::getContents() const { return m_contents; }

uint8_t CObjetImg::getFlag() const { return m_flag; }
