/*
 * Takes style and text messages from the bytes a peer would send to the object they change. Small
 * helpers write a body, received turns it into a message through the registry, and the fixture
 * applies that message to a document. Two kinds of refusal are kept apart: bytes that do not read
 * as a message give a null pointer, or -1 from the fixture's apply, while a readable message that
 * does not fit its target gives 0, leaves the text alone and tells the listener nothing. The last
 * tests check that messages write back the bytes they were read from.
 */
#include "CListeObjet.h"
#include "CMsgAddChar.h"
#include "CMsgAddString.h"
#include "CMsgBrush.h"
#include "CMsgFont.h"
#include "CMsgPen.h"
#include "CMsgRemoveChar.h"
#include "CMsgRemoveString.h"
#include "CMsgScroll.h"
#include "CMsgTxt.h"
#include "CObjetCouleur.h"
#include "CObjetDiaporama.h"
#include "CObjetEllipse.h"
#include "CObjetImg.h"
#include "CObjetLigne.h"
#include "CObjetMain.h"
#include "CObjetPdf.h"
#include "CObjetRectangle.h"
#include "CObjetStylo.h"
#include "CObjetTexte.h"
#include "CObjetTrait.h"
#include "HexBytes.h"
#include "MessageMemoryArchive.h"
#include "RecordingMessageListener.h"
#include "WhiteBoardRegistry.h"
#include "WhiteboardClientDoc.h"
#include "WireBytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using Calls = std::vector<std::string>;
using testing_support::hexOf;
using wb_test::idAndBody;
using wb_test::writtenBy;

// Tests for absent objects rely on no object in the document having this id.
constexpr uint64_t kUnknownId = 0x0123456789ABCDEF;

// The bytes a peer sends: the message id, sender 0, whiteboard 0, the object id, then the fields.
std::vector<uint8_t> frameBody(uint32_t id, uint64_t objectId, const std::function<void(Serializer&)>& fields) {
  return writtenBy([&](Serializer& serializer) {
    // These four fields take 4 + 4 + 4 + 8 = 20 bytes, so a message's own fields start at offset
    // 20.
    serializer.writeU32(id).writeU32(0).writeU32(0).writeU64(objectId);
    fields(serializer);
  });
}

// Gives null both when the bytes are refused and when they read as something other than a
// whiteboard message.
std::unique_ptr<CWhiteBoardMessage> received(const std::vector<uint8_t>& bytes) {
  MessageMemoryArchive archive = MessageMemoryArchive::forReading(bytes);
  std::unique_ptr<Serializable> instance;
  readById(archive, instance);
  auto* message = dynamic_cast<CWhiteBoardMessage*>(instance.get());
  // Ownership moves only if the cast succeeded. Otherwise instance keeps the object and frees it
  // on return; without the release, two owners would delete the same message.
  if (message) instance.release();
  return std::unique_ptr<CWhiteBoardMessage>(message);
}

std::vector<uint8_t> addChar(uint64_t objectId, uint32_t position, char character) {
  return frameBody(CMsgAddChar::kId, objectId, [&](Serializer& s) { s.writeU32(position).writeChar(character); });
}

// The text, its length as given, and the 0 after it.
std::vector<uint8_t> addString(uint64_t objectId, uint32_t position, const std::string& block) {
  return frameBody(CMsgAddString::kId, objectId, [&](Serializer& s) {
    // The size counts any 0 inside the block but not the closing 0 written below: ab, 0, cd is
    // sent as length 5 followed by 6 bytes.
    s.writeU32(position).writeU32(static_cast<uint32_t>(block.size()));
    s.writeBytes(block.data(), block.size());
    s.writeUChar(0);
  });
}

std::vector<uint8_t> removeChar(uint64_t objectId, uint32_t position) {
  return frameBody(CMsgRemoveChar::kId, objectId, [&](Serializer& s) { s.writeU32(position); });
}

// Neither number is checked here, so tests can send runs that lie outside the text.
std::vector<uint8_t> removeString(uint64_t objectId, uint32_t position, uint32_t count) {
  return frameBody(CMsgRemoveString::kId, objectId, [&](Serializer& s) { s.writeU32(position).writeU32(count); });
}

std::vector<uint8_t> txt(uint64_t objectId, const std::string& text) {
  return frameBody(CMsgTxt::kId, objectId, [&](Serializer& s) { s.writeString(text); });
}

class StyleAndTextMessagesTest : public ::testing::Test {
 protected:
  StyleAndTextMessagesTest() {
    document.messageListener = &listener;
    // The document's list receives this pointer; the fixture keeps it to inspect the text and
    // never deletes it.
    text = new CObjetTexte;
    text->setText("abc");
    document.getObjects().pushBack(text);
  }

  // Applies what the bytes read as; -1 when they read as no message.
  int apply(const std::vector<uint8_t>& bytes) {
    // The message is owned here and is gone once apply returns, so tests that need it afterwards
    // call received themselves.
    std::unique_ptr<CWhiteBoardMessage> message = received(bytes);
    return message ? document.apply(*message) : -1;
  }
  // Empties the listener's list as well, which keeps one row's callbacks out of the next row's
  // check.
  Calls takeCalls() { return std::exchange(listener.calls, {}); }

  WhiteboardClientDoc document;
  wb_test::RecordingMessageListener listener;
  CObjetTexte* text;
};

TEST_F(StyleAndTextMessagesTest, TextEditsOnAbc) {
  // The rows hold finished bytes, so the object's id is needed before the table is built.
  const uint64_t id = text->getObjectId();
  // Every row starts from abc. An X at position 1 gives aXbc, and removing 2 from position 1
  // leaves a. A 0 inside the incoming text ends it: of ab, 0, cd only ab is inserted at position
  // 0, which gives ababc, and xy, 0, z replaces the text with xy.
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* result;
    const char* told;
  } cases[] = {
      {"add char", addChar(id, 1, 'X'), "aXbc", "onAddChar"},
      {"add string at the end", addString(id, 3, "12"), "abc12", "onAddString"},
      {"remove char", removeChar(id, 0), "bc", "onRemoveChar"},
      {"remove string", removeString(id, 1, 2), "a", "onRemoveString"},
      {"replace", txt(id, "hello"), "hello", "onTxt"},
      {"replace with nothing", txt(id, ""), "", "onTxt"},
      {"block with a 0 inside", addString(id, 0, std::string("ab\0cd", 5)), "ababc", "onAddString"},
      {"text with a 0 inside", txt(id, std::string("xy\0z", 4)), "xy", "onTxt"},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    // Earlier rows have changed the text, so each one needs it put back first.
    text->setText("abc");
    EXPECT_EQ(apply(testCase.bytes), 1);
    EXPECT_EQ(text->getText(), testCase.result);
    EXPECT_EQ(takeCalls(), Calls{testCase.told});
  }
}

// Positions and counts are compared in 64 bits: a sum that wraps in 32 bits is still past the end.
TEST_F(StyleAndTextMessagesTest, EditsOutsideTheTextChangeNothing) {
  const uint64_t id = text->getObjectId();
  // With 3 characters, inserting works at positions 0 to 3, since 3 appends, while removing a
  // character works only at 0 to 2. A run may end at 3 but not pass it: position 1 with count 2
  // fits and count 3 does not. An empty run is accepted at 3 and refused at 4, so the start is
  // checked even when nothing would be removed.
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    int result;
  } cases[] = {
      {"char at the end", addChar(id, 3, 'X'), 1},
      {"char past the end", addChar(id, 4, 'X'), 0},
      {"char at 0xffffffff", addChar(id, 0xFFFFFFFF, 'X'), 0},
      {"string at the end", addString(id, 3, "12"), 1},
      {"string past the end", addString(id, 4, "12"), 0},
      {"string at 0xffffffff", addString(id, 0xFFFFFFFF, "12"), 0},
      {"remove the last char", removeChar(id, 2), 1},
      {"remove char at the end", removeChar(id, 3), 0},
      {"remove char at 0xffffffff", removeChar(id, 0xFFFFFFFF), 0},
      {"remove a run ending at the end", removeString(id, 1, 2), 1},
      {"remove nothing at the end", removeString(id, 3, 0), 1},
      {"remove a run passing the end", removeString(id, 1, 3), 0},
      {"remove a run starting past the end", removeString(id, 4, 0), 0},
      {"remove 0xffffffff bytes", removeString(id, 1, 0xFFFFFFFF), 0},
      {"remove from 0xffffffff, wrapping to 0", removeString(id, 0xFFFFFFFF, 1), 0},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    text->setText("abc");
    EXPECT_EQ(apply(testCase.bytes), testCase.result);
    if (testCase.result == 0) {
      // A refused edit must not be applied in part, such as cutting a run that is too long down to
      // the end.
      EXPECT_EQ(text->getText(), "abc");
      EXPECT_EQ(takeCalls(), Calls{});
    } else {
      // Removing 0 bytes leaves abc as it was, yet it counts as applied and is told once.
      EXPECT_EQ(takeCalls().size(), 1u);
    }
  }
}

TEST_F(StyleAndTextMessagesTest, LengthsBeyondTheBodyAreNotRead) {
  const uint64_t id = text->getObjectId();
  // The stated length and the number of bytes that follow are set separately, so a body can claim
  // more than it holds.
  const auto withLength = [id](uint32_t messageId, uint32_t length, size_t bytesAfter) {
    return frameBody(messageId, id, [&](Serializer& s) {
      // Only the added string has a position before its length; for the replacing text the length
      // comes first.
      if (messageId == CMsgAddString::kId) s.writeU32(0);
      s.writeU32(length);
      for (size_t i = 0; i < bytesAfter; ++i) s.writeUChar('a');
    });
  };
  // The string of length 3 has all its 3 bytes but lacks the fourth for its closing 0. The text
  // claims 4 bytes and has 3. The last two rows stop right after the position.
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"string of 0xffffffff bytes", withLength(CMsgAddString::kId, 0xFFFFFFFF, 8)},
      {"string without its 0", withLength(CMsgAddString::kId, 3, 3)},
      {"text of 0xffffffff bytes", withLength(CMsgTxt::kId, 0xFFFFFFFF, 8)},
      {"text one byte short", withLength(CMsgTxt::kId, 4, 3)},
      {"position without its char", frameBody(CMsgAddChar::kId, id, [](Serializer& s) { s.writeU32(0); })},
      {"position without its count", frameBody(CMsgRemoveString::kId, id, [](Serializer& s) { s.writeU32(0); })},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    // Refusal happens while reading, so there is never a message to apply.
    EXPECT_EQ(received(testCase.bytes), nullptr);
  }
  EXPECT_EQ(text->getText(), "abc");
}

TEST_F(StyleAndTextMessagesTest, StringBlockEndsWithOurOwnZero) {
  // The byte after the length's bytes is not 0 on the wire.
  const std::vector<uint8_t> bytes = frameBody(CMsgAddString::kId, text->getObjectId(),
                                               [](Serializer& s) { s.writeU32(1).writeU32(2).writeBytes("xyz", 3); });
  std::unique_ptr<CWhiteBoardMessage> message = received(bytes);
  auto& added = dynamic_cast<CMsgAddString&>(*message);
  // The length 2 takes x and y; the z stands where the closing 0 belongs and does not become part
  // of the block.
  EXPECT_EQ(added.getBlock(), (std::vector<uint8_t>{'x', 'y'}));
  EXPECT_EQ(document.apply(added), 1);
  // The block goes in at position 1, between a and bc.
  EXPECT_EQ(text->getText(), "axybc");
  std::vector<uint8_t> written = idAndBody(added);
  // The last 11 bytes are the position (4), the length (4), x and y (2) and the closing byte (1),
  // which is written as 0 although z was received.
  EXPECT_EQ(hexOf({written.end() - 11, written.end()}), "01 00 00 00 02 00 00 00 78 79 00");
}

// Which classes each message may change, as named one by one.
TEST_F(StyleAndTextMessagesTest, EachMessageChangesOnlyItsClasses) {
  // The names serve as keys for the accepted lists below, so both must be spelled alike. The map's
  // pointers stay usable after the document's list has received the objects, and give each one's
  // id.
  const std::map<std::string, CObjetBase*> objects = {
      {"trait", new CObjetTrait},         {"ligne", new CObjetLigne},
      {"stylo", new CObjetStylo},         {"couleur", new CObjetCouleur},
      {"ellipse", new CObjetEllipse},     {"rectangle", new CObjetRectangle},
      {"texte", new CObjetTexte},         {"img", new CObjetImg},
      {"main", new CObjetMain},           {"pdf", new CObjetPdf},
      {"diaporama", new CObjetDiaporama}, {"base", new CObjetBase},
  };
  for (const auto& [name, object] : objects) document.getObjects().pushBack(object);
  using Fields = std::function<void(Serializer&)>;
  // The order on the wire differs from the order in WbPen: 1, 0xFF, 3, 0 arrives as WbPen{1, 3, 0,
  // 0xFF}, with the second field sent ending up last.
  const Fields pen = [](Serializer& s) { s.writeU32(1).writeU32(0xFF).writeI32(3).writeI32(0); };
  // Here the last field sent comes first: 0xFF00, 2, 1 arrives as WbBrush{1, 0xFF00, 2}.
  const Fields brush = [](Serializer& s) { s.writeU32(0xFF00).writeI32(2).writeU32(1); };
  const Fields font = [](Serializer& s) {
    for (int32_t value : {-12, 0, 0, 0, 700}) s.writeI32(value);
    // Writes 1 for the first byte and 0 for the other seven.
    for (int i = 0; i < 8; ++i) s.writeUChar(i == 0);
  };
  const std::vector<std::string> texteOnly = {"texte"};
  // Every message is tried on every object, so a class missing from a row's list is checked to
  // refuse it. The add string row sends 2 bytes of the literal for a length of 1: the s and the
  // literal's own 0, which serves as the closing 0.
  const struct {
    const char* name;
    uint32_t id;
    Fields fields;
    std::vector<std::string> accepted;
    const char* told;
  } cases[] = {
      {"pen", CMsgPen::kId, pen, {"trait", "ligne", "stylo", "couleur", "ellipse", "rectangle", "texte"}, "onPen"},
      {"brush", CMsgBrush::kId, brush, {"couleur", "ellipse", "rectangle", "texte"}, "onBrush"},
      {"font", CMsgFont::kId, font, texteOnly, "onFont"},
      {"txt", CMsgTxt::kId, [](Serializer& s) { s.writeString("t"); }, texteOnly, "onTxt"},
      {"add char", CMsgAddChar::kId, [](Serializer& s) { s.writeU32(0).writeChar('c'); }, texteOnly, "onAddChar"},
      {"add string", CMsgAddString::kId, [](Serializer& s) { s.writeU32(0).writeU32(1).writeBytes("s", 2); }, texteOnly,
       "onAddString"},
      {"remove char", CMsgRemoveChar::kId, [](Serializer& s) { s.writeU32(0); }, texteOnly, "onRemoveChar"},
      {"remove string", CMsgRemoveString::kId, [](Serializer& s) { s.writeU32(0).writeU32(0); }, texteOnly,
       "onRemoveString"},
      {"scroll", CMsgScroll::kId, [](Serializer& s) { s.writeU32(9); }, texteOnly, "onScroll"},
  };
  for (const auto& testCase : cases) {
    for (const auto& [name, object] : objects) {
      SCOPED_TRACE(std::string(testCase.name) + " on " + name);
      // Rows before this one may have emptied the text, and removing the character at 0 needs one
      // to be there.
      if (auto* texte = dynamic_cast<CObjetTexte*>(object)) texte->setText("x");
      const bool accepted =
          std::find(testCase.accepted.begin(), testCase.accepted.end(), name) != testCase.accepted.end();
      // A class that does not take the message gives 0 and not -1, because the bytes themselves
      // are readable.
      EXPECT_EQ(apply(frameBody(testCase.id, object->getObjectId(), testCase.fields)), accepted ? 1 : 0);
      EXPECT_EQ(takeCalls(), accepted ? Calls{testCase.told} : Calls{});
    }
    SCOPED_TRACE(std::string(testCase.name) + " on an absent object");
    // The fields are the same ones accepted above, so only the missing object can cause the 0.
    EXPECT_EQ(apply(frameBody(testCase.id, kUnknownId, testCase.fields)), 0);
    EXPECT_EQ(takeCalls(), Calls{});
  }
  // These values were set by rows that ran long before. The texte object accepts every message in
  // the table, so its pen and brush must also have survived the later font, text and scroll
  // messages.
  auto* line = dynamic_cast<CObjetTrait*>(objects.at("ligne"));
  EXPECT_EQ(line->getPen(), (WbPen{1, 3, 0, 0xFF}));
  auto* texte = dynamic_cast<CObjetTexte*>(objects.at("texte"));
  EXPECT_EQ(texte->getPen(), (WbPen{1, 3, 0, 0xFF}));
  EXPECT_EQ(texte->getBrush(), (WbBrush{1, 0xFF00, 2}));
  EXPECT_EQ(texte->getScroll(), 9u);
  EXPECT_EQ(dynamic_cast<CObjetCouleur*>(objects.at("rectangle"))->getBrush(), (WbBrush{1, 0xFF00, 2}));
}

TEST_F(StyleAndTextMessagesTest, FontArrivesWithItsValuesAndEmptiesTheFaceName) {
  WbFont before;
  // A face name is set first, so that finding it empty afterwards shows the message cleared it.
  std::strcpy(before.faceName, "Arial");
  text->setFont(before);
  const std::vector<uint8_t> bytes = frameBody(CMsgFont::kId, text->getObjectId(), [](Serializer& s) {
    // Of the five integers the first is the height and the last the weight; the 1 that follows
    // them is the italic byte.
    for (int32_t value : {-12, 0, 0, 0, 700}) s.writeI32(value);
    s.writeUChar(1);
    for (int i = 0; i < 7; ++i) s.writeUChar(0);
  });
  std::unique_ptr<CWhiteBoardMessage> message = received(bytes);
  ASSERT_NE(message, nullptr);
  // The fields not set here keep WbFont's defaults, which have to match the zeros that were sent.
  WbFont expected;
  expected.height = -12;
  expected.weight = 700;
  expected.italic = 1;
  EXPECT_EQ(dynamic_cast<CMsgFont&>(*message).getFont(), expected);
  EXPECT_EQ(document.apply(*message), 1);
  EXPECT_EQ(text->getFont(), expected);
  // Looked at separately, so the test does not depend on whether comparing two fonts covers the
  // face name.
  EXPECT_STREQ(text->getFont().faceName, "");
  // The message writes 20 + 20 + 8 = 48 bytes and no face name, which is why the receiver ends up
  // with an empty one.
  EXPECT_EQ(idAndBody(*message), bytes);
}

TEST(StyleAndTextWireTest, BodiesReadBackToTheirOwnBytes) {
  // No document is involved, so the object id 5 need not exist. Later checks pick bodies by index:
  // 0 is the pen and 3 the added character.
  const std::vector<std::vector<uint8_t>> bodies = {
      frameBody(CMsgPen::kId, 5, [](Serializer& s) { s.writeU32(0).writeU32(255).writeI32(2).writeI32(0); }),
      frameBody(CMsgBrush::kId, 5, [](Serializer& s) { s.writeU32(255).writeI32(-1).writeU32(3); }),
      txt(5, "hello"),
      addChar(5, 7, '\x80'),
      addString(5, 2, "xy"),
      removeChar(5, 1),
      removeString(5, 1, 2),
      frameBody(CMsgScroll::kId, 5, [](Serializer& s) { s.writeU32(0xFFFFFFFF); }),
  };
  for (const std::vector<uint8_t>& bytes : bodies) {
    std::unique_ptr<CWhiteBoardMessage> message = received(bytes);
    ASSERT_NE(message, nullptr) << hexOf(bytes);
    EXPECT_EQ(idAndBody(*message), bytes);
  }
  std::unique_ptr<CWhiteBoardMessage> pen = received(bodies[0]);
  // The loop above uses the same serializer for both sides, so a change to its byte order could
  // pass unnoticed there. Fixed hex text catches it: 255 must appear as ff 00 00 00.
  EXPECT_EQ(hexOf(idAndBody(*pen)),
            "7f 00 00 00 00 00 00 00 00 00 00 00 05 00 00 00 00 00 00 00 "
            "00 00 00 00 ff 00 00 00 02 00 00 00 00 00 00 00");
  EXPECT_EQ(dynamic_cast<CMsgPen&>(*pen).getPen(), (WbPen{0, 2, 0, 255}));
  // The character is read as signed: the byte 0x80 is 128, and 128 - 256 = -128.
  EXPECT_EQ(dynamic_cast<CMsgAddChar&>(*received(bodies[3])).getCharacter(), -128);
}

}  // namespace
