/*
 * Sends a PDF as three numbers, its name, the contents-absent value and, when that value is 0, the
 * bytes. The value has to travel before the bytes, because the reader learns from it whether any
 * follow.
 */
#include "CObjetPdf.h"

#include "SerializationMapper.h"
#include "Serializer.h"

namespace {
[[maybe_unused]] const uint32_t registrationOfCObjetPdf = SerializationMapper<1>::Register<CObjetPdf>(CObjetPdf::kType);
}  // namespace

CObjetPdf::CObjetPdf() : CObjetBase("Pdf") {}

CObjetPdf::~CObjetPdf() = default;

void CObjetPdf::serialize(Serializer& serializer) {
  CObjetBase::serialize(serializer);
  serializer.writeI32(m_selectedPage).writeI32(m_secondValue).writeI32(m_thirdValue);
  serializer.writeString(m_name).writeU32(m_contentsAbsent);
  if (m_contentsAbsent == 0) m_contents.write(serializer);
}

void CObjetPdf::deserialize(Serializer& serializer) {
  CObjetBase::deserialize(serializer);
  serializer.readI32(m_selectedPage).readI32(m_secondValue).readI32(m_thirdValue);
  serializer.readString(m_name).readU32(m_contentsAbsent);
  // Cleared first, since a message without bytes skips the read and would otherwise leave the
  // previous contents in place.
  m_contents.clear();
  if (m_contentsAbsent == 0) m_contents.read(serializer);
}

int32_t CObjetPdf::getType() const { return kType; }

const std::string& CObjetPdf::getName() const { return m_name; }

void CObjetPdf::setName(const std::string& name) { m_name = name; }

int32_t CObjetPdf::getSelectedPage() const { return m_selectedPage; }

void CObjetPdf::setSelectedPage(int32_t page) { m_selectedPage = page; }

const CByteBuffer& CObjetPdf::getContents() const { return m_contents; }

void CObjetPdf::setContents(const CByteBuffer& contents) {
  m_contents = contents;
  m_contentsAbsent = 0;
}

uint32_t CObjetPdf::getContentsAbsent() const { return m_contentsAbsent; }

// A value other than 0 keeps the bytes held here and only stops serialize from sending them.
void CObjetPdf::setContentsAbsent(uint32_t absent) { m_contentsAbsent = absent; }
