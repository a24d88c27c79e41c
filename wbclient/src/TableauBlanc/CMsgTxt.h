#pragma once

#include "CMsgObjet.h"

#include <string>

// Replaces the whole text of a text object.
class CMsgTxt : public CMsgObjet {
 public:
  static constexpr uint32_t kId = 129;

  CMsgTxt();
  ~CMsgTxt() override;

  void serialize(Serializer& serializer) override;
  void deserialize(Serializer& serializer) override;
  uint32_t getId() const override;
  // The text up to its first 0 byte; an empty one empties the object.
  int apply(CWhiteBoardDoc& document) override;

  const std::string& getText() const;

 private:
  std::string m_text;
};
