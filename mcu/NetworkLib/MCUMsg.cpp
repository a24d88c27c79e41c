/*
 * Holds what control messages share and puts the sequence number at the front of the body. Derived
 * classes call serialize and deserialize here before handling their own fields, or inherit them
 * unchanged.
 */
#include "MCUMsg.h"

#include "Serializer.h"

MCUMsg::MCUMsg() : m_datagramVersion(0), m_seq(0) {}

MCUMsg::~MCUMsg() = default;

void MCUMsg::serialize(Serializer& serializer) { serializer.writeU32(m_seq); }

void MCUMsg::deserialize(Serializer& serializer) { serializer.readU32(m_seq); }

uint32_t MCUMsg::getSeq() const { return m_seq; }

void MCUMsg::setSeq(uint32_t seq) { m_seq = seq; }

uint8_t MCUMsg::getDatagramVersion() const { return m_datagramVersion; }

void MCUMsg::setDatagramVersion(uint8_t version) { m_datagramVersion = version; }

const ZenPeerAddress& MCUMsg::getSource() const { return m_source; }

void MCUMsg::setSource(const ZenPeerAddress& source) { m_source = source; }
