#pragma once

#include "ZenMsgType.h"

#include <cstdint>
#include <string>
#include <vector>

// An owned block of bytes, sent with a 32-bit length.
class ZenRaw : public ZenMsgType {
 public:
  // Copies the bytes.
  ZenRaw(const void* bytes, uint64_t size);
  ~ZenRaw() override;

  const uint8_t* getData() const { return data.data(); }
  uint64_t getSize() const { return data.size(); }
  std::string toString() const override { return "Raw data can not be printed"; }

 private:
  std::vector<uint8_t> data;
};
