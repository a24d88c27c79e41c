#pragma once

#include "CByteBuffer.h"
#include "CObjetBase.h"

// An image: its encoded bytes and a flag; a received image whose flag is 0 gets access 0.
class CObjetImg : public CObjetBase {
 public:
  static constexpr int32_t kType = 11;

  // Flag 1, as the registry makes images.
  CObjetImg();
  CObjetImg(const CByteBuffer& contents, uint8_t flag);
  ~CObjetImg() override;

  void serialize(Serializer& serializer) override;
  void deserialize(Serializer& serializer) override;
  int32_t getType() const override;

  // The object's own bytes, valid while it lives: a receiver that keeps them copies them.
  const CByteBuffer& getContents() const;
  uint8_t getFlag() const;

 private:
  CByteBuffer m_contents;
  uint8_t m_flag = 1;
};
