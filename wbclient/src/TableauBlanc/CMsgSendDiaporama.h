#pragma once

#include "CMsgObjet.h"

#include <vector>

// Delivers slide-show data: a list of values and a block of bytes, which this side only passes on.
class CMsgSendDiaporama : public CMsgObjet {
 public:
  static constexpr uint32_t kId = 146;

  CMsgSendDiaporama();
  CMsgSendDiaporama(uint32_t senderId, uint64_t objectId, std::vector<uint32_t> values, std::vector<uint8_t> data);
  ~CMsgSendDiaporama() override;

  void serialize(Serializer& serializer) override;
  // The count of values and the data length are checked against the bytes that remain before anything is read.
  void deserialize(Serializer& serializer) override;
  uint32_t getId() const override;
  // Tells the listener when the object is a slide show; changes nothing.
  int apply(CWhiteBoardDoc& document) override;

  const std::vector<uint32_t>& getValues() const;
  const std::vector<uint8_t>& getData() const;

 private:
  std::vector<uint32_t> m_values;
  std::vector<uint8_t> m_data;
};
