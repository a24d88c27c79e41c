#pragma once

#include "CMsgMultiObjet.h"

// Scales several drawing objects of a document by one pair of factors.
class CMsgMultiRescale : public CMsgMultiObjet {
 public:
  static constexpr uint32_t kId = 135;

  CMsgMultiRescale();
  CMsgMultiRescale(uint32_t senderId, std::set<uint64_t> objectIds, float factorX, float factorY);
  ~CMsgMultiRescale() override;

  void serialize(Serializer& serializer) override;
  void deserialize(Serializer& serializer) override;
  uint32_t getId() const override;
  // Each object found takes its size times the factors, in single precision, held to the 32-bit range and
  // truncated toward zero; the object keeps its minimum. Ids without an object are skipped and the listener is
  // told once. A factor that is not a finite number changes nothing and answers 0.
  int apply(CWhiteBoardDoc& document) override;

  float getFactorX() const;
  float getFactorY() const;

 private:
  float m_factorX = 1.0f;
  float m_factorY = 1.0f;
};
