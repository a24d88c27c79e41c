#pragma once

#include "CParticipantMessage.h"

#include <string>

// A document joins the session: its whiteboard id and name. The id is a field of its own; the message is not
// routed by it.
class CMsgWbAttach : public CParticipantMessage {
 public:
  static constexpr uint32_t kId = 132;

  // No document: the id has all bits set.
  CMsgWbAttach();
  CMsgWbAttach(uint32_t whiteboardId, std::string name);
  ~CMsgWbAttach() override;

  void serialize(Serializer& serializer) override;
  void deserialize(Serializer& serializer) override;
  uint32_t getId() const override;
  // Opens the document of the id and name on the session; one the id had before is displaced, not deleted.
  int apply(whiteboard::WhiteBoardSession& session) override;

  uint32_t getWhiteboardId() const;
  const std::string& getName() const;

 private:
  uint32_t m_whiteboardId = 0xFFFFFFFF;
  std::string m_name;
};
