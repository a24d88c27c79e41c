#pragma once

#include "CMessage.h"

class CWhiteBoardDoc;

// A message addressed to one whiteboard document, selected by its whiteboard id on receipt.
class CWhiteBoardMessage : public CMessage {
 public:
  static constexpr uint32_t kId = 152;

  CWhiteBoardMessage();
  // The whiteboard id stays 0 until the sending document stamps its own.
  explicit CWhiteBoardMessage(uint32_t senderId);
  ~CWhiteBoardMessage() override;

  void serialize(Serializer& serializer) override;
  void deserialize(Serializer& serializer) override;
  uint32_t getId() const override;

  // Changes the target document; 1 when the message took effect, 0 when not.
  virtual int apply(CWhiteBoardDoc& document);

  uint32_t getWhiteboardId() const;
  void setWhiteboardId(uint32_t whiteboardId);

 private:
  uint32_t m_whiteboardId = 0;
};
