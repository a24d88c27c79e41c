#pragma once

#include "CMsgObjet.h"

// Removes a run of bytes from the text of a text object.
class CMsgRemoveString : public CMsgObjet {
 public:
  static constexpr uint32_t kId = 140;

  CMsgRemoveString();
  ~CMsgRemoveString() override;

  void serialize(Serializer& serializer) override;
  void deserialize(Serializer& serializer) override;
  uint32_t getId() const override;
  // A run that passes the end of the text changes nothing and answers 0.
  int apply(CWhiteBoardDoc& document) override;

  uint32_t getCount() const;
  uint32_t getPosition() const;

 private:
  uint32_t m_count = 0;
  uint32_t m_position = 0;
};
