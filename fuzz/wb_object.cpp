// Drawing objects as a peer sends them inside its create messages: a u32 type id and the object's fields, read by
// readById from a memory archive. An object that reads must write back to bytes that read as an object of the same
// type and write the very same bytes; the first write may differ from the input only where reading normalises (a
// text's terminating 0 is ours, slide-show pages of one name are one, an image of flag 0 has access 0).
#include "CByteBuffer.h"
#include "CObjetBase.h"
#include "CObjetDiaporama.h"
#include "CObjetImg.h"
#include "CObjetLigne.h"
#include "CObjetPdf.h"
#include "CObjetStylo.h"
#include "CObjetTexte.h"
#include "FuzzSupport.h"
#include "MessageMemoryArchive.h"
#include "SerializationMapper.h"
#include "WhiteBoardRegistry.h"

#include <memory>

namespace {

using fuzz_support::Bytes;

Bytes typeAndFields(CObjetBase& object) {
  MessageMemoryArchive archive = MessageMemoryArchive::forWriting(256);
  archive.writeU32(static_cast<uint32_t>(object.getType()));
  object.serialize(archive);
  return {archive.getData(), archive.getData() + archive.getSize()};
}

std::unique_ptr<CObjetBase> readObject(const uint8_t* data, size_t size) {
  MessageMemoryArchive archive = MessageMemoryArchive::forReading({data, size});
  std::unique_ptr<Serializable> instance;
  readById(archive, instance);
  auto* object = dynamic_cast<CObjetBase*>(instance.get());
  if (!object) return nullptr;
  instance.release();
  return std::unique_ptr<CObjetBase>(object);
}

}  // namespace

std::vector<fuzz_support::Seed> fuzz_support::seeds() {
  initWhiteboardClasses();
  std::vector<Seed> seeds;
  for (uint32_t id : SerializationMapper<1>::instance().getIds()) {
    std::unique_ptr<Serializable> instance = SerializationMapper<1>::instance().create(id);
    auto* object = dynamic_cast<CObjetBase*>(instance.get());
    if (!object) continue;
    object->setPosition({10, 20});
    object->setSize({30, 40});
    seeds.push_back({"default_" + std::to_string(id), typeAndFields(*object)});
  }
  const uint8_t bytes[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10};
  CObjetImg image(CByteBuffer(bytes, sizeof bytes), 0);
  seeds.push_back({"image", typeAndFields(image)});
  CObjetPdf pdf;
  pdf.setName("report.pdf");
  pdf.setContents(CByteBuffer(bytes, sizeof bytes));
  seeds.push_back({"pdf", typeAndFields(pdf)});
  CObjetTexte text;
  text.setText("hello");
  seeds.push_back({"text", typeAndFields(text)});
  CObjetStylo stylo;
  stylo.addPoint({1, 2});
  stylo.addPoint({3, 4});
  seeds.push_back({"stylo", typeAndFields(stylo)});
  CObjetLigne line;
  line.setEnds({1, 1}, {5, 9});
  seeds.push_back({"line", typeAndFields(line)});
  CObjetDiaporama slides;
  slides.setPage("one", CByteBuffer(bytes, 2));
  slides.setPage("two", CByteBuffer(bytes, 4));
  seeds.push_back({"slides", typeAndFields(slides)});
  return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<CObjetBase> object = readObject(data, size);
  if (!object) return 0;
  const Bytes written = typeAndFields(*object);
  std::unique_ptr<CObjetBase> again = readObject(written.data(), written.size());
  FUZZ_REQUIRE(again != nullptr);
  FUZZ_REQUIRE(again->getType() == object->getType());
  FUZZ_REQUIRE(typeAndFields(*again) == written);
  return 0;
}
