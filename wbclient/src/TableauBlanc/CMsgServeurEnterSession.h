#pragma once

#include "CServeurMessage.h"

// Asks the host to put the connection into a whiteboard session; the first message on a new connection. The
// whiteboard id is a field of its own: the message is not routed by it.
class CMsgServeurEnterSession : public CServeurMessage {
 public:
  static constexpr uint32_t kId = 155;

  CMsgServeurEnterSession();
  explicit CMsgServeurEnterSession(uint32_t whiteboardId);
  ~CMsgServeurEnterSession() override;

  void serialize(Serializer& serializer) override;
  void deserialize(Serializer& serializer) override;
  uint32_t getId() const override;
  // Hosts the session of the id, moves the peer into it and queues to the peer the attach of every document the
  // host holds there, then the objects of each document from the back of its list to the front, so that the
  // peer's lists, which take each created object at the front, end up in the host's order.
  int apply(whiteboard::WhiteBoardManager& manager,
            const std::shared_ptr<whiteboard::WhiteBoardSocketPear>& peer) override;

  uint32_t getWhiteboardId() const;

 private:
  uint32_t m_whiteboardId = 0;
};
