#pragma once

#include "CWhiteBoardMessage.h"

#include <set>

// A message about a set of drawing objects of a document: each id at most once, in ascending order.
class CMsgMultiObjet : public CWhiteBoardMessage {
 public:
  static constexpr uint32_t kId = 133;

  CMsgMultiObjet();
  CMsgMultiObjet(uint32_t senderId, std::set<uint64_t> objectIds);
  ~CMsgMultiObjet() override;

  void serialize(Serializer& serializer) override;
  // An id listed twice is kept once. The count is checked against the bytes that remain before any id is read.
  void deserialize(Serializer& serializer) override;
  uint32_t getId() const override;

  const std::set<uint64_t>& getObjectIds() const;

 private:
  std::set<uint64_t> m_objectIds;
};
