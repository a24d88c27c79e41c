/*
 * Checks slide show, rename, camera and attach messages from two sides. The fixture's tests apply
 * messages to a document that holds a slide show and one object of another class, then look at the
 * result, the state left behind and the callbacks told. The wire tests need no document: they
 * compare written bytes with hex text, read them back by id, and check that a length larger than
 * the data yields no message.
 */
#include "CListeObjet.h"
#include "CMsgAskDiaporama.h"
#include "CMsgCameraFlash.h"
#include "CMsgCameraPhoto.h"
#include "CMsgCameraReady.h"
#include "CMsgCameraRotate.h"
#include "CMsgCameraSwitch.h"
#include "CMsgCameraZoom.h"
#include "CMsgChangePage.h"
#include "CMsgSendDiaporama.h"
#include "CMsgWbAttach.h"
#include "CMsgWbRename.h"
#include "CObjetDiaporama.h"
#include "CObjetMain.h"
#include "HexBytes.h"
#include "MessageMemoryArchive.h"
#include "RecordingMessageListener.h"
#include "WhiteBoardRegistry.h"
#include "WhiteboardClientDoc.h"
#include "WhiteboardSocketClient.h"
#include "WireBytes.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Calls = std::vector<std::string>;
using testing_support::hexBytes;
using testing_support::hexOf;
using wb_test::idAndBody;

// Success is judged by the pointer alone: it stays null when the bytes are refused.
std::unique_ptr<Serializable> read(const std::vector<uint8_t>& bytes) {
  MessageMemoryArchive archive = MessageMemoryArchive::forReading(bytes);
  std::unique_ptr<Serializable> instance;
  readById(archive, instance);
  return instance;
}

class SlideShowAndCameraMessagesTest : public ::testing::Test {
 protected:
  SlideShowAndCameraMessagesTest() {
    document.messageListener = &listener;
    // The fixture keeps these raw pointers only to reach the objects later; it never deletes them
    // once the document's list has them.
    slideShow = new CObjetDiaporama;
    other = new CObjetMain;
    document.getObjects().pushBack(slideShow);
    document.getObjects().pushBack(other);
  }
  // Leaves the list empty, so the next check sees only the calls made since this one.
  Calls takeCalls() { return std::exchange(listener.calls, {}); }

  WhiteboardClientDoc document;
  wb_test::RecordingMessageListener listener;
  CObjetDiaporama* slideShow;
  CObjetBase* other;
};

TEST_F(SlideShowAndCameraMessagesTest, RenameToAnEmptyNameIsTold) {
  // Starting from a name that is not empty shows that the rename took effect.
  document.setName("Board");
  CMsgWbRename rename(0, "");
  EXPECT_EQ(document.apply(rename), 1);
  EXPECT_EQ(document.getName(), "");
  EXPECT_EQ(takeCalls(), Calls{"onWbRename"});
}

TEST_F(SlideShowAndCameraMessagesTest, SlideShowMessagesNeedASlideShow) {
  const uint64_t missing = 0x0123456789ABCDEF;
  const struct {
    const char* name;
    uint64_t objectId;
    int result;
  } targets[] = {
      {"slide show", slideShow->getObjectId(), 1},
      {"another class", other->getObjectId(), 0},
      {"absent", missing, 0},
  };
  for (const auto& target : targets) {
    SCOPED_TRACE(target.name);
    CMsgChangePage page(0, target.objectId, 7);
    CMsgAskDiaporama ask(0, target.objectId);
    CMsgSendDiaporama send(0, target.objectId, {1, 2}, {3});
    EXPECT_EQ(document.apply(page), target.result);
    EXPECT_EQ(document.apply(ask), target.result);
    EXPECT_EQ(document.apply(send), target.result);
    const Calls told = target.result ? Calls{"onChangePage", "onAskDiaporama", "onSendDiaporama"} : Calls{};
    EXPECT_EQ(takeCalls(), told);
  }
  EXPECT_EQ(slideShow->getCurrentPage(), 7);
}

TEST_F(SlideShowAndCameraMessagesTest, PhotoIsToldToTheDocument) {
  CMsgCameraPhoto photo;
  EXPECT_EQ(document.apply(photo), 1);
  EXPECT_EQ(takeCalls(), Calls{"onCameraPhoto"});
}

TEST(SlideShowAndCameraWireTest, BodiesOnTheWire) {
  // In the full message the sender 1 is the second word and the object id 2 fills eight bytes;
  // then come the count 1, the value 3, the count 2 and the bytes aa bb. The empty one still
  // carries both counts, as zeros.
  CMsgSendDiaporama empty(0, 0, {}, {});
  CMsgSendDiaporama full(1, 2, {3}, {0xAA, 0xBB});
  // Each angle travels as one signed byte: -1 is ff and 120 is 78. The zoom's -128 is 80 in the
  // same way.
  CMsgCameraRotate rotate(-1, 120);
  CMsgCameraZoom zoom(-128);
  CMsgCameraReady ready(1);
  CMsgCameraFlash flash;
  CMsgCameraSwitch cameraSwitch;
  CMsgCameraPhoto photo;
  photo.setWhiteboardId(77);
  const struct {
    CMessage* message;
    const char* expected;
  } cases[] = {
      {&empty, "92 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      {&full, "92 00 00 00 01 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00 01 00 00 00 03 00 00 00 02 00 00 00 aa bb"},
      {&rotate, "9f 00 00 00 00 00 00 00 ff 78"},
      {&zoom, "a0 00 00 00 00 00 00 00 80"},
      {&ready, "9e 00 00 00 00 00 00 00 01"},
      {&flash, "a2 00 00 00 00 00 00 00"},
      {&cameraSwitch, "a3 00 00 00 00 00 00 00"},
      {&photo, "a1 00 00 00 00 00 00 00 4d 00 00 00"},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.message->getId());
    const std::vector<uint8_t> bytes = idAndBody(*testCase.message);
    EXPECT_EQ(hexOf(bytes), testCase.expected);
    const std::unique_ptr<Serializable> again = read(bytes);
    auto* message = dynamic_cast<CMessage*>(again.get());
    ASSERT_NE(message, nullptr);
    // Writing the message that was read must give the same text again, so a field lost in reading
    // shows up here.
    EXPECT_EQ(hexOf(idAndBody(*message)), testCase.expected);
  }
  auto rotated = read(idAndBody(rotate));
  EXPECT_EQ(dynamic_cast<CMsgCameraRotate&>(*rotated).getFirstValue(), -1);
  EXPECT_EQ(dynamic_cast<CMsgCameraRotate&>(*rotated).getSecondValue(), 120);
}

TEST(SlideShowAndCameraWireTest, AttachFrameOfBoard77) {
  // The leading length counts its own four bytes: five words of 4 bytes and the 5 letters make 25,
  // which is 19 in hex.
  CMsgWbAttach attach(77, "Board");
  const MessageMemoryArchive frame = whiteboard::WhiteBoardSocketClient::buildFrame(attach);
  EXPECT_EQ(hexOf({frame.getData(), frame.getSize()}),
            "19 00 00 00 84 00 00 00 00 00 00 00 4d 00 00 00 05 00 00 00 42 6f 61 72 64");
}

TEST(SlideShowAndCameraWireTest, SlideShowDataBeyondTheFrameIsRefused) {
  // The 20 bytes before the counts: id, sender, whiteboard and object id 2. The space at the end
  // separates them from each row's rest.
  const char* const prefix = "92 00 00 00 00 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00 ";
  // In the second row two values would use up all 8 bytes that follow, leaving none for the data
  // length. In the last row the length 2 is followed by the single byte aa.
  const struct {
    const char* name;
    std::string rest;
  } cases[] = {
      {"all values", "ff ff ff ff 00 00 00 00"},
      {"one value too many", "02 00 00 00 01 00 00 00 00 00 00 00"},
      {"all data", "00 00 00 00 ff ff ff ff"},
      {"one data byte too many", "00 00 00 00 02 00 00 00 aa"},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    EXPECT_EQ(read(hexBytes(prefix + testCase.rest)), nullptr);
  }
}

}  // namespace
