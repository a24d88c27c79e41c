#pragma once

#include "CByteBuffer.h"
#include "CObjetBase.h"

#include <cstring>
#include <map>
#include <string>

// A slide show: pages by name (compared as C strings, so two names equal up to their first 0 are one page), the
// current page and a third value this side only stores and forwards. The page count always tells the pages held.
class CObjetDiaporama : public CObjetBase {
 public:
  static constexpr int32_t kType = 100;

  struct NameOrder {
    bool operator()(const std::string& left, const std::string& right) const {
      return std::strcmp(left.c_str(), right.c_str()) < 0;
    }
  };
  using Pages = std::map<std::string, CByteBuffer, NameOrder>;

  CObjetDiaporama();
  ~CObjetDiaporama() override;

  void serialize(Serializer& serializer) override;
  // The count is checked against the bytes that remain first; a name read twice keeps its first contents.
  void deserialize(Serializer& serializer) override;
  int32_t getType() const override;

  const Pages& getPages() const;
  void setPage(const std::string& name, const CByteBuffer& contents);
  int32_t getCurrentPage() const;
  void setCurrentPage(int32_t page);

 private:
  Pages m_pages;
  int32_t m_currentPage = 0;
  int32_t m_thirdValue = 0;
};
