// Whiteboard messages as a peer sends them, without their frames' lengths: one or more records of a u32 message id
// and the message's fields, read one after the other by readById from a memory archive until one does not read.
// A message that reads must write back to bytes that read as a message again and write the very same bytes; the
// first write may differ from the bytes read only where reading normalises (an object id listed twice is kept
// once). A create that found no drawing object is written without one, which is no message: it is not read back.
//
// Each message is then dispatched as a connection does, on a connection without a socket that carries a session:
// whiteboard messages reach the document of their whiteboard id, participant messages the session, which opens and
// unbinds documents on attach and detach. The connection starts with one document, under kBoardId, holding one
// object of each class, whose ids are 0x1000 plus the class's type id. After each message every object of every
// document still registered must be alive (the sanitizer reports a freed one) and in its main list once, and
// nothing may leak once the connection is gone.
#include "AbstractWhiteBoardSocket.h"
#include "CListeObjet.h"
#include "CMsgAddChar.h"
#include "CMsgAddString.h"
#include "CMsgAskDiaporama.h"
#include "CMsgBrush.h"
#include "CMsgCameraPhoto.h"
#include "CMsgCameraReady.h"
#include "CMsgCameraRotate.h"
#include "CMsgCameraZoom.h"
#include "CMsgChangePage.h"
#include "CMsgChgAcces.h"
#include "CMsgChgNiveau.h"
#include "CMsgCreate.h"
#include "CMsgDelete.h"
#include "CMsgFont.h"
#include "CMsgMove.h"
#include "CMsgMultiDelete.h"
#include "CMsgMultiMove.h"
#include "CMsgMultiObjet.h"
#include "CMsgMultiRescale.h"
#include "CMsgObjet.h"
#include "CMsgPen.h"
#include "CMsgRemoveChar.h"
#include "CMsgRemoveString.h"
#include "CMsgRescale.h"
#include "CMsgScroll.h"
#include "CMsgSendDiaporama.h"
#include "CMsgServeurEnterSession.h"
#include "CMsgTxt.h"
#include "CMsgWbAttach.h"
#include "CMsgWbDetach.h"
#include "CMsgWbRename.h"
#include "CObjetBase.h"
#include "CObjetImg.h"
#include "CObjetLigne.h"
#include "CParticipantMessage.h"
#include "FuzzSupport.h"
#include "MessageMemoryArchive.h"
#include "SerializationMapper.h"
#include "WhiteBoardRegistry.h"
#include "WhiteBoardSession.h"
#include "WhiteboardClientDoc.h"
#include "WhiteboardManager.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <set>

namespace {

using fuzz_support::Bytes;

constexpr uint64_t kObjectIdBase = 0x1000;
constexpr uint32_t kBoardId = 0x01020304;

// A connection without a socket: what its documents send is released unwritten.
class SocketlessConnection : public whiteboard::AbstractWhiteBoardSocket {
 public:
  int32_t send(CMessage* message) override {
    message->release();
    return 0;
  }
};

whiteboard::WhiteBoardManager& manager() {
  static whiteboard::WhiteBoardManager* const instance = [] {
    whiteboard::WhiteBoardManager::createInstance();
    return whiteboard::WhiteBoardManager::getInstance();
  }();
  return *instance;
}

Bytes idAndBody(CMessage& message) {
  MessageMemoryArchive archive = MessageMemoryArchive::forWriting(256);
  archive.writeU32(message.getId());
  message.serialize(archive);
  return {archive.getData(), archive.getData() + archive.getSize()};
}

std::unique_ptr<CMessage> readMessage(MessageMemoryArchive& archive) {
  std::unique_ptr<Serializable> instance;
  readById(archive, instance);
  auto* message = dynamic_cast<CMessage*>(instance.get());
  if (!message) return nullptr;
  instance.release();
  return std::unique_ptr<CMessage>(message);
}

std::unique_ptr<CMessage> readMessage(const Bytes& bytes) {
  MessageMemoryArchive archive = MessageMemoryArchive::forReading(bytes);
  return readMessage(archive);
}

// The object given, with the id given and a fixed creation time, as a received one is made: seeds stay the same
// from one run to the next.
CObjetBase* withIdentity(CObjetBase* object, uint64_t objectId) {
  // Object id, creator id, an empty login, position, size and access come before the creation time.
  constexpr uint64_t kCreationTimeOffset = 8 + 4 + 4 + 8 + 8 + 4;
  MessageMemoryArchive written = MessageMemoryArchive::forWriting(256);
  object->serialize(written);
  written.rewind();
  written.writeU64(objectId);
  written.rewind();
  written.skip(kCreationTimeOffset);
  written.writeU32(0x5F000000);
  MessageMemoryArchive archive = MessageMemoryArchive::forReading({written.getData(), written.getSize()});
  object->deserialize(archive);
  return object;
}

// The object of the class registered under the type id, with the id given.
CObjetBase* objectWithId(uint32_t type, uint64_t objectId) {
  std::unique_ptr<Serializable> made = SerializationMapper<1>::instance().create(type);
  auto* object = dynamic_cast<CObjetBase*>(made.get());
  if (!object) return nullptr;
  made.release();
  return withIdentity(object, objectId);
}

std::vector<uint32_t> objectTypes() {
  std::vector<uint32_t> types;
  for (uint32_t id : SerializationMapper<1>::instance().getIds()) {
    std::unique_ptr<Serializable> instance = SerializationMapper<1>::instance().create(id);
    if (dynamic_cast<CObjetBase*>(instance.get())) types.push_back(id);
  }
  return types;
}

void requireLiveObjects(WhiteboardClientDoc& document) {
  std::lock_guard lock(document.getObjects().getMutex());
  std::set<const CObjetBase*> seen;
  for (const CObjetBase* object : document.getObjects().getObjects()) {
    FUZZ_REQUIRE(seen.insert(object).second);
    // A freed object is a fault the sanitizer reports here.
    FUZZ_REQUIRE(object->getType() >= 0);
  }
  for (const CObjetBase* object : document.getSecondaryObjects().getObjects()) FUZZ_REQUIRE(object->getType() >= 0);
}

void requireRoundTrip(CMessage& message, uint64_t bytesRead) {
  if (auto* create = dynamic_cast<CMsgCreate*>(&message); create && !create->getObject()) return;
  const Bytes written = idAndBody(message);
  // Every byte written was read: normalising only drops bytes.
  FUZZ_REQUIRE(written.size() <= bytesRead);
  std::unique_ptr<CMessage> again = readMessage(written);
  FUZZ_REQUIRE(again != nullptr);
  FUZZ_REQUIRE(again->getId() == message.getId());
  FUZZ_REQUIRE(idAndBody(*again) == written);
}

// A message of a class that only the registry makes: its id, sender 0, the whiteboard, the object id, then the
// fields.
Bytes objectMessage(uint32_t id, uint64_t objectId, const std::function<void(Serializer&)>& fields) {
  MessageMemoryArchive archive = MessageMemoryArchive::forWriting(256);
  archive.writeU32(id).writeU32(0).writeU32(kBoardId).writeU64(objectId);
  fields(archive);
  return {archive.getData(), archive.getData() + archive.getSize()};
}

Bytes concatenated(std::initializer_list<Bytes> records) {
  Bytes bytes;
  for (const Bytes& record : records) bytes.insert(bytes.end(), record.begin(), record.end());
  return bytes;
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

  for (uint32_t type : objectTypes()) {
    CObjetBase* object = objectWithId(type, kObjectIdBase + type);
    object->setPosition({10, 20});
    object->setSize({30, 40});
    CMsgCreate create(0, object);
    object->release();
    seeds.push_back({"create_" + std::to_string(type), idAndBody(create)});
  }
  const uint8_t jpeg[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 0xFF, 0xD9};
  CObjetBase* image = withIdentity(new CObjetImg(CByteBuffer(jpeg, sizeof jpeg), 0), 0x0102030405060708);
  CMsgCreate createImage(0, image);
  image->release();
  CMsgDelete deleteImage(0, kObjectIdBase + CObjetImg::kType);
  CMsgMove moveImage(0, kObjectIdBase + CObjetImg::kType, {-5, 7});
  seeds.push_back({"create_image_move_delete",
                   concatenated({idAndBody(createImage), idAndBody(moveImage), idAndBody(deleteImage)})});

  const uint64_t line = kObjectIdBase + 1113;
  const uint64_t text = kObjectIdBase + 110;
  CMsgDelete deletion(0, text);
  seeds.push_back({"delete", idAndBody(deletion)});
  CMsgMove move(0, line, {std::numeric_limits<int32_t>::min(), 3});
  seeds.push_back({"move", idAndBody(move)});
  CMsgRescale rescale(0, line, {5, -30});
  seeds.push_back({"rescale", idAndBody(rescale)});
  for (int32_t level : {0, 1, 2}) {
    CMsgChgNiveau chgNiveau(0, line, level);
    seeds.push_back({"chg_niveau_" + std::to_string(level), idAndBody(chgNiveau)});
  }
  CMsgChgAcces chgAcces(0, text, 5);
  seeds.push_back({"chg_acces", idAndBody(chgAcces)});
  CMsgMultiMove multiMove(0, {line, text, 1}, {std::numeric_limits<int32_t>::max(), -5});
  seeds.push_back({"multi_move", idAndBody(multiMove)});
  CMsgMultiRescale multiRescale(0, {line, text}, 0.5f, 2.0f);
  seeds.push_back({"multi_rescale", idAndBody(multiRescale)});
  CMsgMultiRescale hugeRescale(0, {line, text}, 1e30f, std::nanf(""));
  seeds.push_back({"multi_rescale_huge", idAndBody(hugeRescale)});
  CMsgMultiDelete multiDelete(0, {line, text, 1});
  seeds.push_back({"multi_delete", idAndBody(multiDelete)});
  CMsgWbAttach attach(77, "Board");
  seeds.push_back({"wb_attach", idAndBody(attach)});
  CMsgWbDetach detach(77);
  seeds.push_back({"wb_detach", idAndBody(detach)});

  const uint64_t slideShow = kObjectIdBase + 100;
  CMsgWbRename rename(0, "Renamed");
  rename.setWhiteboardId(kBoardId);
  seeds.push_back({"wb_rename", idAndBody(rename)});
  CMsgChangePage page(0, slideShow, 3);
  page.setWhiteboardId(kBoardId);
  seeds.push_back({"change_page", idAndBody(page)});
  CMsgAskDiaporama ask(0, slideShow);
  ask.setWhiteboardId(kBoardId);
  seeds.push_back({"ask_diaporama", idAndBody(ask)});
  CMsgSendDiaporama send(0, slideShow, {1, 2, 3}, {0xAA, 0xBB});
  send.setWhiteboardId(kBoardId);
  seeds.push_back({"send_diaporama", idAndBody(send)});
  CMsgCameraPhoto photo;
  photo.setWhiteboardId(kBoardId);
  seeds.push_back({"camera_photo", idAndBody(photo)});
  CMsgCameraReady ready(-1);
  seeds.push_back({"camera_ready", idAndBody(ready)});
  CMsgCameraRotate rotate(-1, 100);
  seeds.push_back({"camera_rotate", idAndBody(rotate)});
  CMsgCameraZoom zoom(-128);
  seeds.push_back({"camera_zoom", idAndBody(zoom)});
  CMsgServeurEnterSession enter(kBoardId);
  seeds.push_back({"serveur_enter_session", idAndBody(enter)});

  seeds.push_back({"pen", objectMessage(CMsgPen::kId, line,
                                        [](Serializer& s) { s.writeU32(0).writeU32(255).writeI32(2).writeI32(0); })});
  seeds.push_back(
      {"brush", objectMessage(CMsgBrush::kId, text, [](Serializer& s) { s.writeU32(255).writeI32(-1).writeU32(3); })});
  seeds.push_back({"font", objectMessage(CMsgFont::kId, text, [](Serializer& s) {
                     for (int32_t value : {-12, 0, 0, 0, 700}) s.writeI32(value);
                     for (int i = 0; i < 8; ++i) s.writeUChar(i == 0);
                   })});
  seeds.push_back({"txt", objectMessage(CMsgTxt::kId, text, [](Serializer& s) { s.writeString("hello"); })});
  seeds.push_back(
      {"add_char", objectMessage(CMsgAddChar::kId, text, [](Serializer& s) { s.writeU32(0).writeChar('X'); })});
  seeds.push_back({"add_string", objectMessage(CMsgAddString::kId, text, [](Serializer& s) {
                     s.writeU32(0).writeU32(5).writeBytes("ab\0cd", 6);
                   })});
  seeds.push_back({"remove_char", objectMessage(CMsgRemoveChar::kId, text, [](Serializer& s) { s.writeU32(0); })});
  seeds.push_back(
      {"remove_string", objectMessage(CMsgRemoveString::kId, text, [](Serializer& s) { s.writeU32(0).writeU32(1); })});
  seeds.push_back({"scroll", objectMessage(CMsgScroll::kId, text, [](Serializer& s) { s.writeU32(7); })});
  seeds.push_back(
      {"text_edits", concatenated({
                         objectMessage(CMsgTxt::kId, text, [](Serializer& s) { s.writeString("abc"); }),
                         objectMessage(CMsgAddChar::kId, text, [](Serializer& s) { s.writeU32(3).writeChar('d'); }),
                         objectMessage(CMsgRemoveString::kId, text, [](Serializer& s) { s.writeU32(1).writeU32(2); }),
                     })});

  // A board of another participant attached, filled, renamed, detached, then a create for it that reaches none.
  CMsgWbAttach attachOther(77, "Board");
  CObjetBase* drawn = objectWithId(CObjetLigne::kType, 0x77);
  CMsgCreate createOther(0, drawn);
  drawn->release();
  createOther.setWhiteboardId(77);
  CMsgWbRename renameOther(0, "");
  renameOther.setWhiteboardId(77);
  CMsgWbDetach detachOther(77);
  seeds.push_back({"attach_create_rename_detach_create",
                   concatenated({idAndBody(attachOther), idAndBody(createOther), idAndBody(renameOther),
                                 idAndBody(detachOther), idAndBody(createOther)})});
  // The board's own id attached again: the displaced document leaves quietly.
  CMsgWbAttach attachAgain(kBoardId, "Again");
  seeds.push_back({"attach_twice", concatenated({idAndBody(attachAgain), idAndBody(attachAgain), idAndBody(deletion),
                                                 idAndBody(detachOther)})});
  return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<uint32_t> types = objectTypes();
  const auto connection = std::make_shared<SocketlessConnection>();
  whiteboard::WhiteBoardClientSession session(manager(), kBoardId, connection);
  auto* board = new WhiteboardClientDoc;
  {
    std::lock_guard lock(board->getObjects().getMutex());
    for (uint32_t type : types) board->getObjects().pushBack(objectWithId(type, kObjectIdBase + type));
  }
  board->bindSocket(connection, kBoardId);
  MessageMemoryArchive archive = MessageMemoryArchive::forReading({data, size});
  while (archive.getPosition() < archive.getSize()) {
    const uint64_t start = archive.getPosition();
    std::unique_ptr<CMessage> message = readMessage(archive);
    if (!message) break;
    requireRoundTrip(*message, archive.getPosition() - start);
    if (auto* whiteBoardMessage = dynamic_cast<CWhiteBoardMessage*>(message.get())) {
      connection->dispatch(
          {static_cast<int32_t>(whiteBoardMessage->getWhiteboardId()), whiteboard::DispatchKey::kWhiteBoardMessage},
          message.get());
    } else if (dynamic_cast<CParticipantMessage*>(message.get())) {
      connection->dispatch({whiteboard::DispatchKey::kAllWhiteboards, whiteboard::DispatchKey::kParticipantMessage},
                           message.get());
    }
    for (const auto& [whiteboardId, document] : connection->getListeners())
      requireLiveObjects(dynamic_cast<WhiteboardClientDoc&>(*document));
  }
  return 0;
}
