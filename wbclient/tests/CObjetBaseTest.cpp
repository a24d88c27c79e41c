/*
 * Checks how drawing objects are turned into bytes and back, and how they behave in memory.
 * typeAndFields writes an object's type number and fields, and readObject builds an object of the
 * requested class from such bytes; the serialization tests join the two, sometimes editing the
 * bytes in between. Those edits count backwards from the end of the buffer, so a field added at
 * the end of a class's serialization shifts them. The other tests cover size limits, line ends,
 * text edits, id drawing, reference counts across two threads and the object list.
 */
#include "CListeObjet.h"
#include "CObjetBase.h"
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
#include "WhiteBoardRegistry.h"
#include "WireBytes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace {

using testing_support::hexBytes;
using testing_support::hexOf;

// The objects' serialize does not write the type number, so it is put in front here, where
// readById looks for it to choose the class.
std::vector<uint8_t> typeAndFields(CObjetBase& object) {
  return wb_test::writtenBy([&](Serializer& serializer) {
    serializer.writeU32(static_cast<uint32_t>(object.getType()));
    object.serialize(serializer);
  });
}

// Gives null both when nothing could be read and when the object read is not a T. Ownership leaves
// instance only after the cast has succeeded, so an object of the wrong class is still deleted on
// the early return.
template <class T = CObjetBase>
std::unique_ptr<T> readObject(const std::vector<uint8_t>& bytes) {
  MessageMemoryArchive archive = MessageMemoryArchive::forReading(bytes);
  std::unique_ptr<Serializable> instance;
  readById(archive, instance);
  if (!dynamic_cast<T*>(instance.get())) return nullptr;
  return std::unique_ptr<T>(static_cast<T*>(instance.release()));
}

const uint8_t kBytes[] = {0xFF, 0xD8, 0x00, 0x7F};

TEST(CObjetBaseTest, EveryClassReadsBackAsWritten) {
  initWhiteboardClasses();
  // Each entry pairs the expected type number with a maker that fills in the fields peculiar to
  // its class. A new drawing class needs an entry here to be covered by the round trip.
  const std::vector<std::pair<int32_t, std::function<CObjetBase*()>>> makers = {
      {1, [] { return new CObjetBase; }},
      {111,
       [] {
         auto* o = new CObjetTrait;
         o->setPen({1, 2, 3, 4});
         return o;
       }},
      {10,
       [] {
         auto* o = new CObjetCouleur;
         o->setBrush({5, 6, 7});
         return o;
       }},
      {1112,
       [] {
         auto* o = new CObjetEllipse;
         o->setPen({0, 2, 0, 255});
         return o;
       }},
      {1111, [] { return new CObjetRectangle; }},
      {110,
       [] {
         auto* o = new CObjetTexte;
         o->setText("abc");
         o->setScroll(3);
         return o;
       }},
      {1113,
       [] {
         auto* o = new CObjetLigne;
         o->setEnds({1, 2}, {30, 40});
         return o;
       }},
      {1110,
       [] {
         auto* o = new CObjetStylo;
         o->addPoint({1, 1});
         o->addPoint({2, 3});
         return o;
       }},
      {100,
       [] {
         auto* o = new CObjetDiaporama;
         o->setPage("p1", CByteBuffer(kBytes, 2));
         o->setCurrentPage(1);
         return o;
       }},
      {11, [] { return new CObjetImg(CByteBuffer(kBytes, 4), 1); }},
      {12, [] { return new CObjetMain; }},
      {13,
       [] {
         auto* o = new CObjetPdf;
         o->setName("a.pdf");
         o->setContents(CByteBuffer(kBytes, 4));
         return o;
       }},
  };
  for (const auto& [type, make] : makers) {
    SCOPED_TRACE(type);
    CObjetBase* object = make();
    EXPECT_EQ(object->getType(), type);
    // Position, size and access are set after the maker has run, so the common fields also hold
    // values of their own, a negative coordinate among them. For the line this also shifts the
    // ends, which does no harm because the bytes compared are taken afterwards.
    object->setPosition({-7, 8});
    object->setSize({90, 60});
    object->setAccess(2);
    const std::vector<uint8_t> bytes = typeAndFields(*object);
    std::unique_ptr<CObjetBase> read = readObject(bytes);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->getType(), type);
    EXPECT_EQ(read->getObjectId(), object->getObjectId());
    EXPECT_EQ(read->getClassName(), object->getClassName());
    // Writing the copy again and comparing the bytes covers the serialized fields of each class
    // without naming its getters. A field lost in reading shows up here as soon as its value
    // differs from the default.
    EXPECT_EQ(typeAndFields(*read), bytes);
    object->release();
  }
}

TEST(CObjetBaseTest, ImageFieldsInTheirWireOrder) {
  CObjetImg image(CByteBuffer(kBytes, 4), 0);
  image.setPosition({1, 2});
  image.setSize({300, 200});
  const std::vector<uint8_t> expected = wb_test::writtenBy([&](Serializer& s) {
    // The object id and creation time change from run to run, so they are taken from the image
    // itself, while the other values are spelled out. Changing the order or width of a field
    // breaks exchange with peers that use this layout.
    s.writeU32(11).writeU64(image.getObjectId()).writeU32(0).writeString("");
    s.writeI32(1).writeI32(2).writeI32(300).writeI32(200).writeI32(0).writeU32(image.getCreationTime());
    s.writeString("Image").writeU32(4).writeBytes(kBytes, 4);
    s.writeUChar(0);
  });
  EXPECT_EQ(hexOf(typeAndFields(image)), hexOf(expected));
}

TEST(CObjetBaseTest, ImageOfFlagZeroHasNoAccess) {
  CObjetImg image(CByteBuffer(kBytes, 4), 0);
  // The access of 5 does not survive the trip for an image built with flag 0: the copy reports 0,
  // while its four content bytes arrive whole.
  image.setAccess(5);
  std::unique_ptr<CObjetImg> read = readObject<CObjetImg>(typeAndFields(image));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->getAccess(), 0);
  EXPECT_EQ(read->getContents().getLength(), 4u);
}

TEST(CObjetBaseTest, PdfCarriesItsContentsOnlyWhenPresent) {
  CObjetPdf pdf;
  pdf.setName("a.pdf");
  pdf.setContents(CByteBuffer(kBytes, 4));
  std::unique_ptr<CObjetPdf> read = readObject<CObjetPdf>(typeAndFields(pdf));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->getName(), "a.pdf");
  EXPECT_EQ(read->getContents().getLength(), 4u);

  pdf.setContentsAbsent(1);
  const std::vector<uint8_t> withoutContents = typeAndFields(pdf);
  // The copy read above still has its contents and serves as the full form. Leaving them out saves
  // 8 bytes, the 4-byte length and the 4 content bytes, so not even a zero length is written.
  EXPECT_EQ(withoutContents.size() + 8, typeAndFields(*read).size());
  read = readObject<CObjetPdf>(withoutContents);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->getContents().getLength(), 0u);
}

TEST(CObjetBaseTest, SizesAreAbsoluteAndAtLeastTwentyByFifteen) {
  // The sign is dropped first and the minimum applied afterwards, separately for width and height:
  // -5 becomes 5 and then 20, while -16 becomes 16 and passes the minimum of 15. INT32_MIN has no
  // positive counterpart in 32 bits, so it ends at INT32_MAX.
  const struct {
    WbSize given;
    WbSize stored;
  } cases[] = {
      {{-5, 300}, {20, 300}},
      {{25, -16}, {25, 16}},
      {{20, 15}, {20, 15}},
      {{0, 0}, {20, 15}},
      {{INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MAX}},
  };
  for (const auto& testCase : cases) {
    CObjetBase object;
    object.setSize(testCase.given);
    EXPECT_EQ(object.getSize(), testCase.stored) << testCase.given.width << " x " << testCase.given.height;
  }
}

TEST(CObjetBaseTest, LineEndsFollowMovesAndResizes) {
  CObjetLigne resized;
  // The position is set before the ends because a later move shifts them. The resize keeps the
  // first end and puts the second at position plus size: 10 + 100 = 110 and 10 + 15 = 25.
  resized.setPosition({10, 10});
  resized.setEnds({10, 10}, {50, 40});
  resized.setSize({100, 15});
  EXPECT_EQ(resized.getEnd(0), (WbPoint{10, 10}));
  EXPECT_EQ(resized.getEnd(1), (WbPoint{110, 25}));

  CObjetLigne moved;
  moved.setPosition({10, 10});
  moved.setEnds({10, 10}, {50, 40});
  // Moving from (10, 10) to (20, 30) adds (10, 20) to both ends, so (50, 40) becomes (60, 60).
  moved.setPosition({20, 30});
  EXPECT_EQ(moved.getEnd(0), (WbPoint{20, 30}));
  EXPECT_EQ(moved.getEnd(1), (WbPoint{60, 60}));
}

TEST(CObjetTexteTest, EditsAndCapacity) {
  CObjetTexte text;
  text.setText("abc");
  EXPECT_TRUE(text.insertChar(0, 'X'));
  EXPECT_EQ(text.getText(), "Xabc");
  // The arguments are a start and a count: from "Xabc", two bytes from index 1 leave "Xc".
  EXPECT_TRUE(text.removeString(1, 2));
  EXPECT_EQ(text.getText(), "Xc");
  // The explicit length of 5 keeps the zero inside the std::string. Only "12" is inserted, since
  // the text ends at the first zero.
  EXPECT_TRUE(text.insertString(1, std::string("12\0zz", 5)));
  EXPECT_EQ(text.getText(), "X12c");
  EXPECT_TRUE(text.removeChar(3));
  EXPECT_EQ(text.getText(), "X12");

  text.setText(std::string(2000, 'a'));
  EXPECT_EQ(text.getLength(), 2000u);
  // A short text set after one of 2000 bytes brings the capacity down to 101, so the room for the
  // long text is not kept.
  text.setText("b");
  EXPECT_EQ(text.getCapacity(), 101u);
  text.setText(std::string("a\0b", 3));
  EXPECT_EQ(text.getText(), "a");
}

TEST(CObjetTexteTest, PositionsOutsideTheTextAreRefused) {
  // With "abc" the length is 3. Inserting is allowed up to and including 3, removing only below
  // it, and a run must end at 3 or earlier. For the last case, 1 + UINT32_MAX wraps to 0 in 32
  // bits, so a check on the plain sum would let it through. A refused edit leaves the text as it
  // was.
  const struct {
    const char* name;
    std::function<bool(CObjetTexte&)> edit;
  } cases[] = {
      {"insert a byte past the end", [](CObjetTexte& t) { return t.insertChar(4, 'x'); }},
      {"insert a string past the end", [](CObjetTexte& t) { return t.insertString(UINT32_MAX, "x"); }},
      {"remove the byte at the end", [](CObjetTexte& t) { return t.removeChar(3); }},
      {"remove a run past the end", [](CObjetTexte& t) { return t.removeString(2, 2); }},
      {"remove a run whose end overflows", [](CObjetTexte& t) { return t.removeString(1, UINT32_MAX); }},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    CObjetTexte text;
    text.setText("abc");
    EXPECT_FALSE(testCase.edit(text));
    EXPECT_EQ(text.getText(), "abc");
  }
  CObjetTexte text;
  text.setText("abc");
  EXPECT_TRUE(text.insertChar(3, 'd'));
  EXPECT_EQ(text.getText(), "abcd");
}

TEST(CObjetTexteTest, ReceivedTextEndsWithOurZero) {
  CObjetTexte text;
  text.setText("hey");
  std::vector<uint8_t> bytes = typeAndFields(text);
  // The scroll value takes the last 4 bytes, which puts the terminator fifth from the end. The
  // reader sets its own zero instead of keeping the received 'Z', so the copy writes the same
  // bytes as the original.
  bytes[bytes.size() - 5] = 'Z';  // the byte after the text, before the scroll value
  std::unique_ptr<CObjetTexte> read = readObject<CObjetTexte>(bytes);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->getText(), "hey");
  EXPECT_EQ(typeAndFields(*read), typeAndFields(text));
}

TEST(CObjetBaseTest, HostileCountsAreRefusedWithoutAllocating) {
  CObjetStylo stylo;
  std::vector<uint8_t> strokes = typeAndFields(stylo);
  strokes.resize(strokes.size() - 12);  // drop the count and the further point
  // A count of 0xFFFFFFFF is followed by a single point, (1, 2). The count has to be checked
  // against the bytes left before it sizes anything.
  const std::vector<uint8_t> points = hexBytes("ff ff ff ff 01 00 00 00 02 00 00 00");
  strokes.insert(strokes.end(), points.begin(), points.end());
  EXPECT_EQ(readObject(strokes), nullptr);

  CObjetTexte text;
  std::vector<uint8_t> texts = typeAndFields(text);
  texts.resize(texts.size() - 9);  // drop the length, the zero and the scroll value
  const std::vector<uint8_t> length = hexBytes("ff ff ff ff 00 00 00 00 00");
  texts.insert(texts.end(), length.begin(), length.end());
  EXPECT_EQ(readObject(texts), nullptr);

  CObjetDiaporama slides;
  std::vector<uint8_t> pages = typeAndFields(slides);
  // Turns the count of 0 into 255 while only the 4 bytes of the next value follow, so reading must
  // fail.
  pages[pages.size() - 8] = 0xFF;  // the page count's low byte, with no page behind it
  EXPECT_EQ(readObject(pages), nullptr);
}

TEST(CObjetBaseTest, SlideShowPagesOfOneNameEndAsOne) {
  CObjetDiaporama slides;
  std::vector<uint8_t> bytes = typeAndFields(slides);
  bytes.resize(bytes.size() - 8);
  // Two pages follow the count of 2 and a further 4-byte value. The first is named "a" and holds
  // aa; the second has the 3-byte name "a", zero, "b" and holds bb. Names end at their first zero,
  // so both become "a", and the page read first is kept.
  const std::vector<uint8_t> twoPages = hexBytes(
      "02 00 00 00 | 00 00 00 00 | 01 00 00 00 61 | 01 00 00 00 aa"
      "| 03 00 00 00 61 00 62 | 01 00 00 00 bb");
  bytes.insert(bytes.end(), twoPages.begin(), twoPages.end());
  std::unique_ptr<CObjetDiaporama> read = readObject<CObjetDiaporama>(bytes);
  ASSERT_NE(read, nullptr);
  ASSERT_EQ(read->getPages().size(), 1u);
  EXPECT_EQ(read->getPages().begin()->second.getData()[0], 0xAA);
  // Writing the merged show again must give a count that matches its single page, or this second
  // read would fail or find two.
  std::unique_ptr<CObjetDiaporama> again = readObject<CObjetDiaporama>(typeAndFields(*read));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->getPages().size(), 1u);
}

// Ids drawn one after the other, in one second or not, differ in their low 16 bits: the counter.
TEST(CObjetBaseTest, IdsDrawnInTurnDifferInTheirCounter) {
  const uint64_t first = generateObjectId();
  const uint64_t second = generateObjectId();
  // Masking after the addition covers the wrap: a first counter of 0xFFFF is followed by 0.
  EXPECT_EQ(second & 0xFFFF, (first + 1) & 0xFFFF);
}

TEST(CObjetBaseTest, ReferencesDroppedOnTwoThreadsDestroyOnce) {
  // Static because a local struct cannot use the automatic variables of its enclosing function,
  // and atomic because either thread may run the destructor.
  static std::atomic<int> destroyed;
  struct Counted : CObjetMain {
    ~Counted() override { ++destroyed; }
  };
  for (int round = 0; round < 200; ++round) {
    destroyed = 0;
    auto* object = new Counted;
    // Creation gives one reference and this adds the second, so each thread has exactly one to
    // drop. Whichever release comes last destroys the object, and the 200 rounds give the two
    // calls many chances to overlap.
    object->addRef();
    std::thread other([object] { object->release(); });
    object->release();
    // Joining first guarantees that both releases are over before the count is read.
    other.join();
    EXPECT_EQ(destroyed, 1);
  }
}

TEST(CListeObjetTest, ListOperations) {
  CListeObjet list;
  // Declared after the list, so the guard unlocks before the list and its mutex are destroyed.
  std::lock_guard lock(list.getMutex());
  auto* first = new CObjetMain;
  auto* second = new CObjetMain;
  list.pushBack(first);
  list.pushFront(second);
  // The same object now stands at both ends of the list. The single remove below has to take out
  // both entries.
  list.pushBack(second);
  EXPECT_EQ(list.findById(second->getObjectId()), second);
  EXPECT_EQ(list.findById(0), nullptr);
  first->setAccess(3);
  list.resetAccess();
  EXPECT_EQ(first->getAccess(), 0);
  list.remove(second);
  EXPECT_EQ(list.getObjects(), (CListeObjet::Objects{first}));
  list.remove(nullptr);
  // Removing does not destroy the object: its creation reference is still there and is dropped
  // here. The one of first goes with releaseAll.
  second->release();
  list.releaseAll();
  EXPECT_TRUE(list.isEmpty());
}

}  // namespace
