/*
 * Declares the message that carries an unsigned 32-bit scroll value to one text object.
 */
#pragma once

#include "CMsgObjet.h"

// Sets the scroll value of a text object.
class CMsgScroll : public CMsgObjet {
 public:
  static constexpr uint32_t kId = 141;

  CMsgScroll();
  ~CMsgScroll() override;

  void serialize(Serializer& serializer) override;
  void deserialize(Serializer& serializer) override;
  uint32_t getId() const override;
  // Answers 0 when the id names no text object, otherwise 1.
  int apply(CWhiteBoardDoc& document) override;

  uint32_t getScroll() const;

 private:
  uint32_t m_scroll = 0;
};
