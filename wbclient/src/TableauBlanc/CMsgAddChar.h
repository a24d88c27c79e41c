#pragma once

#include "CMsgObjet.h"

// Inserts one byte into the text of a text object.
class CMsgAddChar : public CMsgObjet {
 public:
  static constexpr uint32_t kId = 137;

  CMsgAddChar();
  ~CMsgAddChar() override;

  void serialize(Serializer& serializer) override;
  void deserialize(Serializer& serializer) override;
  uint32_t getId() const override;
  // A position past the end of the text changes nothing and answers 0.
  int apply(CWhiteBoardDoc& document) override;

  int8_t getCharacter() const;
  uint32_t getPosition() const;

 private:
  int8_t m_character = 0;
  uint32_t m_position = 0;
};
