#pragma once

#include "Serializable.h"
#include "ZenPeerAddress.h"

#include <cstdint>

class MsgVisitor;

// The base of every conference control message. In a control datagram a message's body is its u32 type id
// (written by the sender), then its u32 sequence number and its own fields, written by serialize.
class MCUMsg : public Serializable {
 public:
  MCUMsg();
  ~MCUMsg() override;

  MCUMsg(const MCUMsg&) = delete;
  MCUMsg& operator=(const MCUMsg&) = delete;

  // The sequence number; a class with fields adds them after it.
  void serialize(Serializer& serializer) override;
  void deserialize(Serializer& serializer) override;

  virtual uint32_t getId() const = 0;
  // Calls the visitor's visit for the message's own class. The message must be owned by a std::shared_ptr;
  // otherwise std::bad_weak_ptr is thrown and nothing is visited.
  virtual void accept(MsgVisitor& visitor) = 0;

  // Set by the transport: requests and answers are paired by this number alone.
  uint32_t getSeq() const;
  void setSeq(uint32_t seq);
  // The version of the datagram that carried a received message; 0 in a message built here. Never in a body.
  uint8_t getDatagramVersion() const;
  void setDatagramVersion(uint8_t version);
  // Where a received message came from, which its answer goes back to; for a request sent here, where it goes
  // (its resends too). Empty in a message just built. Never in a body.
  const ZenPeerAddress& getSource() const;
  void setSource(const ZenPeerAddress& source);

 private:
  ZenPeerAddress m_source;
  uint8_t m_datagramVersion;
  uint32_t m_seq;
};
