// Whiteboard frames as a peer sends them, without their length: a u32 message id and the message's fields, read
// by readById from a memory archive. A message that reads must write back to bytes that read as a message again
// and write the very same bytes; the first write may differ from the input only where reading normalises (an
// object id listed twice is kept once; bytes after the last field are not read).
#include "CMsgMultiObjet.h"
#include "CMsgObjet.h"
#include "FuzzSupport.h"
#include "MessageMemoryArchive.h"
#include "SerializationMapper.h"
#include "WhiteBoardRegistry.h"

#include <memory>

namespace {

using fuzz_support::Bytes;

Bytes idAndBody(CMessage& message) {
  MessageMemoryArchive archive = MessageMemoryArchive::forWriting(256);
  archive.writeU32(message.getId());
  message.serialize(archive);
  return {archive.getData(), archive.getData() + archive.getSize()};
}

std::unique_ptr<CMessage> readMessage(const uint8_t* data, size_t size) {
  MessageMemoryArchive archive = MessageMemoryArchive::forReading({data, size});
  std::unique_ptr<Serializable> instance;
  readById(archive, instance);
  auto* message = dynamic_cast<CMessage*>(instance.get());
  if (!message) return nullptr;
  instance.release();
  return std::unique_ptr<CMessage>(message);
}

}  // namespace

std::vector<fuzz_support::Seed> fuzz_support::seeds() {
  initWhiteboardClasses();
  std::vector<Seed> seeds;
  for (uint32_t id : SerializationMapper<1>::instance().getIds()) {
    std::unique_ptr<Serializable> instance = SerializationMapper<1>::instance().create(id);
    auto* message = dynamic_cast<CMessage*>(instance.get());
    if (!message) continue;
    message->setSenderId(id);
    if (auto* whiteBoardMessage = dynamic_cast<CWhiteBoardMessage*>(message))
      whiteBoardMessage->setWhiteboardId(0x01020304);
    seeds.push_back({"default_" + std::to_string(id), idAndBody(*message)});
  }
  CMsgObjet objet(7, 0x1122334455667788);
  seeds.push_back({"objet", idAndBody(objet)});
  CMsgMultiObjet multiObjet(7, {1, 5, 0xFFFFFFFFFFFFFFFF});
  seeds.push_back({"multi_objet", idAndBody(multiObjet)});
  return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<CMessage> message = readMessage(data, size);
  if (!message) return 0;
  const Bytes written = idAndBody(*message);
  // Every byte written was read from the input: normalising only drops bytes.
  FUZZ_REQUIRE(written.size() <= size);
  std::unique_ptr<CMessage> again = readMessage(written.data(), written.size());
  FUZZ_REQUIRE(again != nullptr);
  FUZZ_REQUIRE(again->getId() == message->getId());
  FUZZ_REQUIRE(idAndBody(*again) == written);
  return 0;
}
