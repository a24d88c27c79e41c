#pragma once

#include "CParticipantMessage.h"

// A document leaves the session. The whiteboard id is a field of its own; the message is not routed by it.
class CMsgWbDetach : public CParticipantMessage {
 public:
  static constexpr uint32_t kId = 156;

  // No document: the id has all bits set.
  CMsgWbDetach();
  explicit CMsgWbDetach(uint32_t whiteboardId);
  ~CMsgWbDetach() override;

  void serialize(Serializer& serializer) override;
  void deserialize(Serializer& serializer) override;
  uint32_t getId() const override;
  // Unbinds the document registered under the id on the session's connection, if any; always 1.
  int apply(whiteboard::WhiteBoardSession& session) override;

  uint32_t getWhiteboardId() const;

 private:
  uint32_t m_whiteboardId = 0xFFFFFFFF;
};
