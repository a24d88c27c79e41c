#pragma once

#include "CMsgObjet.h"

// Sets the current page of a slide show.
class CMsgChangePage : public CMsgObjet {
 public:
  static constexpr uint32_t kId = 144;

  CMsgChangePage();
  CMsgChangePage(uint32_t senderId, uint64_t objectId, int32_t page);
  ~CMsgChangePage() override;

  void serialize(Serializer& serializer) override;
  void deserialize(Serializer& serializer) override;
  uint32_t getId() const override;
  // An object that is not a slide show changes nothing.
  int apply(CWhiteBoardDoc& document) override;

  int32_t getPage() const;

 private:
  int32_t m_page = 0;
};
