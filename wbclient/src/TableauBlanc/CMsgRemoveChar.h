#pragma once

#include "CMsgObjet.h"

// Removes one byte from the text of a text object.
class CMsgRemoveChar : public CMsgObjet {
 public:
  static constexpr uint32_t kId = 138;

  CMsgRemoveChar();
  ~CMsgRemoveChar() override;

  void serialize(Serializer& serializer) override;
  void deserialize(Serializer& serializer) override;
  uint32_t getId() const override;
  // A position at or past the end of the text changes nothing and answers 0.
  int apply(CWhiteBoardDoc& document) override;

  uint32_t getPosition() const;

 private:
  uint32_t m_position = 0;
};
