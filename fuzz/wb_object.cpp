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
#include "WhiteBoardRecords.h"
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

// The bytes of a seed: an object's own id and creation time are drawn from the clock and a random source, so the
// seed carries fixed ones and is written the same on every run.
Bytes seedOf(CObjetBase& object, uint64_t objectId) {
  constexpr uint32_t kCreationTime = 1700000000;
  const Bytes written = typeAndFields(object);
  MessageMemoryArchive in = MessageMemoryArchive::forReading({written.data(), written.size()});
  uint32_t type = 0;
  uint64_t drawnId = 0;
  uint32_t creatorId = 0;
  std::string creatorLogin;
  WbPoint position;
  WbSize size;
  int32_t access = 0;
  uint32_t drawnTime = 0;
  in.readU32(type).readU64(drawnId).readU32(creatorId).readString(creatorLogin);
  position.read(in);
  size.read(in);
  in.readI32(access).readU32(drawnTime);
  MessageMemoryArchive out = MessageMemoryArchive::forWriting(written.size());
  out.writeU32(type).writeU64(objectId).writeU32(creatorId).writeString(creatorLogin);
  position.write(out);
  size.write(out);
  out.writeI32(access).writeU32(kCreationTime);
  Bytes seed(out.getData(), out.getData() + out.getSize());
  seed.insert(seed.end(), written.begin() + static_cast<ptrdiff_t>(in.getPosition()), written.end());
  return seed;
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
    seeds.push_back({"default_" + std::to_string(id), seedOf(*object, 0x1000 + id)});
  }
  const uint8_t bytes[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10};
  CObjetImg image(CByteBuffer(bytes, sizeof bytes), 0);
  seeds.push_back({"image", seedOf(image, 0x2001)});
  CObjetPdf pdf;
  pdf.setName("report.pdf");
  pdf.setContents(CByteBuffer(bytes, sizeof bytes));
  seeds.push_back({"pdf", seedOf(pdf, 0x2002)});
  CObjetTexte text;
  text.setText("hello");
  seeds.push_back({"text", seedOf(text, 0x2003)});
  CObjetStylo stylo;
  stylo.addPoint({1, 2});
  stylo.addPoint({3, 4});
  seeds.push_back({"stylo", seedOf(stylo, 0x2004)});
  CObjetLigne line;
  line.setEnds({1, 1}, {5, 9});
  seeds.push_back({"line", seedOf(line, 0x2005)});
  CObjetDiaporama slides;
  slides.setPage("one", CByteBuffer(bytes, 2));
  slides.setPage("two", CByteBuffer(bytes, 4));
  seeds.push_back({"slides", seedOf(slides, 0x2006)});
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
