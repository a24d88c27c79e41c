/*
 * Keeps named pages in a map and carries them as current page, page count, third value and then a
 * name and contents for each page. Pages go out in the map's name order. Reading fills a separate
 * map that replaces the held pages only once the whole list has arrived.
 */
#include "CObjetDiaporama.h"

#include "SerializationMapper.h"
#include "Serializer.h"
#include "ZenHelpers.h"

namespace {
[[maybe_unused]] const uint32_t registrationOfCObjetDiaporama =
    SerializationMapper<1>::Register<CObjetDiaporama>(CObjetDiaporama::kType);

// The smallest page on the wire: an empty name and empty contents.
constexpr uint64_t kMinPageSize = 8;
}  // namespace

CObjetDiaporama::CObjetDiaporama() : CObjetBase("Diaporama") {}

CObjetDiaporama::~CObjetDiaporama() = default;

void CObjetDiaporama::serialize(Serializer& serializer) {
  CObjetBase::serialize(serializer);
  serializer.writeI32(m_currentPage).writeI32(static_cast<int32_t>(m_pages.size())).writeI32(m_thirdValue);
  for (const auto& [name, contents] : m_pages) {
    serializer.writeString(name);
    contents.write(serializer);
  }
}

void CObjetDiaporama::deserialize(Serializer& serializer) {
  CObjetBase::deserialize(serializer);
  int32_t pageCount;
  serializer.readI32(m_currentPage).readI32(pageCount).readI32(m_thirdValue);
  // A negative count reads as no pages, which also keeps the product below from wrapping: 2^31 - 1
  // pages times 8 fits in 64 bits.
  const uint64_t count = pageCount > 0 ? static_cast<uint64_t>(pageCount) : 0;
  const std::optional<uint64_t> remaining = serializer.remainingBytes();
  // With 20 bytes left, 3 pages need at least 24 and are refused before any is read.
  if (remaining && count * kMinPageSize > *remaining)
    throw SerializerException(formatString("Slide show of %d pages exceeds the %llu bytes that remain", pageCount,
                                           static_cast<unsigned long long>(*remaining)));
  Pages pages;
  for (uint64_t index = 0; index < count; ++index) {
    std::string name;
    CByteBuffer contents;
    serializer.readString(name);
    contents.read(serializer);
    pages.emplace(std::move(name), contents);
  }
  m_pages.swap(pages);
}

int32_t CObjetDiaporama::getType() const { return kType; }

const CObjetDiaporama::Pages& CObjetDiaporama::getPages() const { return m_pages; }

// Replaces the contents of a page already held, unlike the emplace in deserialize.
void CObjetDiaporama::setPage(const std::string& name, const CByteBuffer& contents) { m_pages[name] = contents; }

int32_t CObjetDiaporama::getCurrentPage() const { return m_currentPage; }

void CObjetDiaporama::setCurrentPage(int32_t page) { m_currentPage = page; }
