#pragma once

#include "CMsgObjet.h"
#include "WhiteBoardRecords.h"

// Gives a text object a new font. The face name does not travel: a received font has an empty one.
class CMsgFont : public CMsgObjet {
 public:
  static constexpr uint32_t kId = 125;

  CMsgFont();
  ~CMsgFont() override;

  void serialize(Serializer& serializer) override;
  void deserialize(Serializer& serializer) override;
  uint32_t getId() const override;
  // The whole record replaces the text's font, its face name too.
  int apply(CWhiteBoardDoc& document) override;

  const WbFont& getFont() const;

 private:
  WbFont m_font;
};
