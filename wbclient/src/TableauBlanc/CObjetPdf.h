#pragma once

#include "CByteBuffer.h"
#include "CObjetBase.h"

#include <string>

// A PDF document: its name, its selected page and its bytes, which travel only while the contents-absent value
// is 0; two more values this side only stores and forwards.
class CObjetPdf : public CObjetBase {
 public:
  static constexpr int32_t kType = 13;

  CObjetPdf();
  ~CObjetPdf() override;

  void serialize(Serializer& serializer) override;
  void deserialize(Serializer& serializer) override;
  int32_t getType() const override;

  const std::string& getName() const;
  void setName(const std::string& name);
  int32_t getSelectedPage() const;
  void setSelectedPage(int32_t page);
  // The object's own bytes, valid while it lives: a receiver that keeps them copies them.
  const CByteBuffer& getContents() const;
  // Contents given are sent; the contents-absent value becomes 0.
  void setContents(const CByteBuffer& contents);
  uint32_t getContentsAbsent() const;
  void setContentsAbsent(uint32_t absent);

 private:
  std::string m_name;
  uint32_t m_contentsAbsent = 0;
  CByteBuffer m_contents;
  int32_t m_selectedPage = 0;
  int32_t m_secondValue = 0;
  int32_t m_thirdValue = 0;
};
