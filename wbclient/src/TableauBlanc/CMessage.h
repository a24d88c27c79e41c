#pragma once

#include "Serializable.h"

#include <cstdint>

// The root of every whiteboard message. A message has one owner at a time and a plain reference count that
// starts at 1; ownership passes by hand-over, never by sharing. Its body starts with the sender's participant id.
class CMessage : public Serializable {
 public:
  static constexpr uint32_t kId = 120;

  CMessage();
  explicit CMessage(uint32_t senderId);
  ~CMessage() override;

  CMessage(const CMessage&) = delete;
  CMessage& operator=(const CMessage&) = delete;

  // Writes the fields, never the id: the frame carries the id in front of the body.
  void serialize(Serializer& serializer) override;
  void deserialize(Serializer& serializer) override;

  virtual uint32_t getId() const;
  // Drops one reference and destroys the message when none is left.
  virtual void release();

  uint32_t getSenderId() const;
  void setSenderId(uint32_t senderId);

 private:
  int32_t m_refCount = 1;
  uint32_t m_senderId = 0;
};
