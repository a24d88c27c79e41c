#pragma once

#include "CMsgObjet.h"

#include <cstdint>
#include <vector>

// Inserts a run of bytes into the text of a text object. The block holds the length's bytes and a 0 after them;
// the run inserted ends at the block's first 0.
class CMsgAddString : public CMsgObjet {
 public:
  static constexpr uint32_t kId = 139;

  CMsgAddString();
  ~CMsgAddString() override;

  void serialize(Serializer& serializer) override;
  // The length is checked against the bytes that remain before the block is made; the block's last byte is
  // always our own 0, whatever came on the wire in its place.
  void deserialize(Serializer& serializer) override;
  uint32_t getId() const override;
  // A position past the end of the text changes nothing and answers 0.
  int apply(CWhiteBoardDoc& document) override;

  // The length's bytes, without the 0 that ends the block.
  std::vector<uint8_t> getBlock() const;
  uint32_t getLength() const;
  uint32_t getPosition() const;

 private:
  std::vector<char> m_block = {0};
  uint32_t m_position = 0;
};
