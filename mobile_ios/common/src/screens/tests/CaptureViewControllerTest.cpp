/*
 * Drives the photo review screen through its buttons and checks what reaches the delegate, the web
 * client and the batch folder on disk. Each test presents a capture screen on a real client, taps
 * an outlet and then reads the results, going through the code screen where a patient code is
 * needed. The chosen code and the carried comments outlive a single screen, so the fixture clears
 * both before and after each test. The name of the email server decides whether the code rules
 * apply.
 */
#include "CaptureViewController.h"
#include "CodeViewController.h"
#include "JpegCodec.h"
#include "PatientCode.h"
#include "ScreenTest.h"
#include "WebClient.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Stands in for the screen that opened the capture. An empty optional arrives when the user takes
// another photo or rejects this one, and a batch when the photos are sent. Dismissing here frees
// the window, so a test can present the next capture straight away.
struct RecordingCaptureDelegate : CaptureViewControllerDelegate {
  void captureViewControllerDidFinish(CaptureViewController& capture,
                                      const std::optional<std::string>& batch) override {
    batches.push_back(batch);
    capture.dismiss(false);
  }
  std::vector<std::optional<std::string>> batches;
};

// A photo of a single colour.
std::vector<uint8_t> photo(uint8_t red, uint8_t green, uint8_t blue) {
  constexpr int kWidth = 160;
  constexpr int kHeight = 120;
  std::vector<uint8_t> pixels;
  // 160 * 120 = 19200 pixels of three bytes, 57600 in all, with rows of 480 bytes.
  for (int i = 0; i < kWidth * kHeight; ++i) pixels.insert(pixels.end(), {red, green, blue});
  return platform::JpegCodec::encode(*platform::RgbImage::adopt(std::move(pixels), kWidth, kHeight, kWidth * 3));
}

// A file that can't be opened gives an empty result, not an error, so comparing with expected
// content also proves that the file exists.
std::vector<uint8_t> readBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A missing folder counts as one without matches. The extension includes its dot and its case
// matters; the order of the result is unspecified, so tests rely on the count or on a single
// match.
std::vector<fs::path> filesWithExtension(const fs::path& folder, const std::string& extension) {
  std::vector<fs::path> found;
  if (!fs::is_directory(folder)) return found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == extension) found.push_back(entry.path());
  }
  return found;
}

// The real web-service client on the test's data folder.
class CaptureViewControllerTest : public screens_test::ScreenTest {
 protected:
  // The client is made in the initializer list because forgetComments() may build a capture screen
  // on it.
  CaptureViewControllerTest() : client(std::make_unique<WebClient>()) {
    CodeViewController::resetCode();
    forgetComments();
  }
  ~CaptureViewControllerTest() override {
    forgetComments();
    CodeViewController::resetCode();
  }

  std::shared_ptr<CaptureViewController> showCapture(std::optional<std::string> server,
                                                     std::vector<uint8_t> jpeg = photo(200, 40, 40)) {
    // The server is set before the screen is made and the photo before it is presented, so the
    // screen has both by the time it loads.
    client->setEmailServer(std::move(server));
    auto capture = std::make_shared<CaptureViewController>(*client);
    capture->delegate = delegate;
    capture->imageData = std::move(jpeg);
    present(capture);
    return capture;
  }

  bool isShown(const CaptureViewController& capture) const { return window->topViewController() == &capture; }

  // Closes the "CODE_INVALID" alert that must be shown.
  void expectCodeInvalid() {
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_NE(shownAlert(), nullptr);
    EXPECT_EQ(shownAlert()->titleText(), "Error");
    EXPECT_EQ(shownAlert()->messageText(), "The patient code is not valid.");
    EXPECT_TRUE(driver->tapAlertAction("Close"));
  }

  // Opens the code screen from the capture screen, chooses and confirms.
  void chooseCode(int segment, const std::string& typed = "") {
    // Segment 0 takes the typed code and gives code type 0; segment 1 means no patient code and
    // gives type 1. An invalid code leaves the code screen on top with its alert, so callers check
    // where they ended up.
    ASSERT_TRUE(driver->tapOutlet("enterCodeButton"));
    advance(std::chrono::seconds(1));
    // The shared pointer keeps the code screen alive while confirming may dismiss it.
    auto code = std::dynamic_pointer_cast<CodeViewController>(window->topViewController()->shared_from_this());
    ASSERT_NE(code, nullptr);
    driver->selectSegment(*code->codeTypeControl, segment);
    code->codeTextField->setText(typed);
    ASSERT_TRUE(driver->tapOutlet("okButton"));
    advance(std::chrono::seconds(1));
  }

  // The comments carried to the next capture screen are a process-wide value: each test starts and ends without.
  void forgetComments() {
    // The carried comments are changed through the screen itself: rejecting a photo stores the
    // field's text, so an emptied field clears them. view() comes first because this screen is
    // never presented. It has no delegate, so nothing is recorded.
    if (CaptureViewController::pendingComments().empty()) return;
    auto capture = std::make_shared<CaptureViewController>(*client);
    capture->view();
    capture->comments->setText("");
    capture->onReject();
  }

  std::unique_ptr<WebClient> client;
  std::shared_ptr<RecordingCaptureDelegate> delegate = std::make_shared<RecordingCaptureDelegate>();
};

TEST_F(CaptureViewControllerTest, OnlyTheCodeServerShowsTheCodeButton) {
  const struct {
    std::optional<std::string> server;
    bool useCode;
  } cases[] = {{"brevalo", true}, {"other", false}, {std::nullopt, false}, {"Brevalo", false}};
  for (const auto& test : cases) {
    SCOPED_TRACE(test.server.value_or("none"));
    auto capture = showCapture(test.server);
    EXPECT_EQ(capture->useCode, test.useCode);
    EXPECT_EQ(capture->enterCodeButton->isHidden(), !test.useCode);
    // No outlet was tapped, so the delegate has not dismissed this screen; the next round needs a
    // free root.
    root->dismiss(false);
    settle();
  }
  auto capture = showCapture("brevalo");
  EXPECT_EQ(capture->reject->currentTitle(), "Close");
  EXPECT_EQ(capture->takeAnotherPhoto->currentTitle(), "Keep and take another");
  EXPECT_EQ(capture->enterCodeButton->currentTitle(), "Patient code");
  EXPECT_EQ(capture->sendBatch->currentTitle(), "Keep and send");
  EXPECT_EQ(capture->comments->placeholder(), "Comments");
  ASSERT_NE(capture->image->image(), nullptr);
  EXPECT_TRUE(capture->image->image()->hasPixels()) << "the photo is shown";
}

TEST_F(CaptureViewControllerTest, AnotherServerSendsWithoutCodeChecksAndTouchesNoCodeValue) {
  // Marker values: type 7 is none of the types the code screen gives in these tests (-1, 0 and 1),
  // so any write by the capture screen would show.
  client->setEmailCode("KEPT");
  client->setEmailCodeType(7);
  showCapture("other");
  ASSERT_TRUE(driver->tapOutlet("takeAnotherPhoto"));
  EXPECT_EQ(shownAlert(), nullptr);
  ASSERT_EQ(delegate->batches.size(), 1u);
  showCapture("other");
  ASSERT_TRUE(driver->tapOutlet("sendBatch"));
  EXPECT_EQ(shownAlert(), nullptr);
  ASSERT_EQ(delegate->batches.size(), 2u);
  EXPECT_NE(delegate->batches[1], std::nullopt);
  EXPECT_EQ(client->getEmailCode(), "KEPT");
  EXPECT_EQ(client->emailCodeType(), 7);
}

TEST_F(CaptureViewControllerTest, WithoutAChosenCodeTheCodeServerKeepsThePhotoOnTheScreen) {
  for (const char* button : {"takeAnotherPhoto", "sendBatch"}) {
    SCOPED_TRACE(button);
    auto capture = showCapture("brevalo");
    ASSERT_TRUE(driver->tapOutlet(button));
    expectCodeInvalid();
    EXPECT_TRUE(isShown(*capture));
    EXPECT_TRUE(delegate->batches.empty());
    // The code is checked before a batch is opened, so a refused photo leaves no batch behind.
    EXPECT_EQ(client->currentBatch(), std::nullopt) << "no photo stored";
    root->dismiss(false);
    settle();
  }
}

TEST_F(CaptureViewControllerTest, NoPatientCodeEmptiesAnEarlierCodeAndPassesAnEmptyCodeOfType1) {
  // An earlier valid code, so that the empty code below proves it was replaced and not merely
  // never set.
  PatientCode::setCode("ABCDG", PatientCode::kEntered);
  auto capture = showCapture("brevalo");
  chooseCode(1);
  EXPECT_TRUE(isShown(*capture)) << "back on the capture screen";
  EXPECT_EQ(CodeViewController::getCode(), "");
  EXPECT_EQ(CodeViewController::getCodeType(), 1);
  ASSERT_TRUE(driver->tapOutlet("takeAnotherPhoto"));
  EXPECT_EQ(shownAlert(), nullptr);
  // The client gets the code when the photo is kept, not when the code screen closes. Type 1 makes
  // an empty code acceptable, which is why no alert shows.
  EXPECT_EQ(client->getEmailCode(), "");
  EXPECT_EQ(client->emailCodeType(), 1);
  EXPECT_EQ(delegate->batches.size(), 1u);
}

TEST_F(CaptureViewControllerTest, AValidCodeStaysForTheNextPhotoAndSendingForgetsIt) {
  auto first = showCapture("brevalo");
  chooseCode(0, "ABCDG");
  ASSERT_TRUE(driver->tapOutlet("takeAnotherPhoto"));
  EXPECT_EQ(client->getEmailCode(), "ABCDG");
  EXPECT_EQ(client->emailCodeType(), 0);

  // No code is chosen for this second photo: it passes only because the first one's code is still
  // held.
  showCapture("brevalo", photo(40, 200, 40));
  ASSERT_TRUE(driver->tapOutlet("sendBatch"));
  EXPECT_EQ(shownAlert(), nullptr) << "the code entered for the first photo holds";
  // Sending resets the code screen's values but not the client's copy, which still belongs to the
  // batch being sent.
  EXPECT_EQ(client->getEmailCode(), "ABCDG");
  EXPECT_EQ(CodeViewController::getCode(), "") << "the next batch asks again";
  EXPECT_EQ(CodeViewController::getCodeType(), -1);
  ASSERT_EQ(delegate->batches.size(), 2u);
  // Both photos lie in one folder, since taking another does not start a new batch.
  EXPECT_EQ(filesWithExtension(*client->currentBatchDirectory(), ".jpg").size(), 2u);
}

TEST_F(CaptureViewControllerTest, AnInvalidCodeOnTheCodeScreenKeepsItAndTheOldValues) {
  // The earlier code differs from the typed one in its last letter only, so a partial overwrite
  // would show too.
  PatientCode::setCode("ZZZZW", PatientCode::kEntered);
  showCapture("brevalo");
  chooseCode(0, "ZZZZZ");
  expectCodeInvalid();
  EXPECT_NE(dynamic_cast<CodeViewController*>(window->topViewController()), nullptr);
  EXPECT_EQ(CodeViewController::getCode(), "ZZZZW");
  EXPECT_EQ(CodeViewController::getCodeType(), 0);
}

TEST_F(CaptureViewControllerTest, SendingFilesPhotoCommentsAndTypeThenHandsTheBatchOn) {
  const auto jpeg = photo(30, 60, 220);
  auto capture = showCapture("other", jpeg);
  driver->type(*capture->comments, "left knee");
  ASSERT_TRUE(driver->tapOutlet("sendBatch"));
  ASSERT_EQ(delegate->batches.size(), 1u);
  ASSERT_NE(delegate->batches[0], std::nullopt);
  EXPECT_EQ(delegate->batches[0], client->currentBatch());
  EXPECT_FALSE(isShown(*capture)) << "the delegate dismissed it";

  const fs::path folder = *client->currentBatchDirectory();
  const auto photos = filesWithExtension(folder, ".jpg");
  ASSERT_EQ(photos.size(), 1u);
  // Byte for byte equal: the photo is stored as it came, without being encoded again.
  EXPECT_EQ(readBytes(photos[0]), jpeg);
  const auto commentBytes = readBytes(folder / "comments.txt");
  EXPECT_EQ(std::string(commentBytes.begin(), commentBytes.end()), "left knee");
  EXPECT_TRUE(fs::exists(folder / "emails.txt") || fs::exists(folder / "whiteboard.txt"));
  EXPECT_EQ(CaptureViewController::pendingComments(), "");

  auto next = showCapture("other");
  EXPECT_EQ(next->comments->text(), "") << "sending clears the comments";
}

TEST_F(CaptureViewControllerTest, TakingAnotherKeepsTheBatchOpenAndRejectingStoresNothing) {
  auto capture = showCapture("other");
  driver->type(*capture->comments, "first");
  ASSERT_TRUE(driver->tapOutlet("takeAnotherPhoto"));
  // Keeping a photo hands over no batch although one is now open in the client; only sending
  // passes it on.
  ASSERT_EQ(delegate->batches, std::vector<std::optional<std::string>>{std::nullopt});
  ASSERT_NE(client->currentBatch(), std::nullopt);
  const fs::path folder = *client->currentBatchDirectory();
  EXPECT_EQ(filesWithExtension(folder, ".jpg").size(), 1u);
  EXPECT_FALSE(fs::exists(folder / "comments.txt")) << "comments go in only with the batch";

  auto rejected = showCapture("other");
  EXPECT_EQ(rejected->comments->text(), "first");
  // Typing adds to the carried text, giving "first and second". Rejecting drops the photo but
  // still carries the comments, as the third screen shows.
  driver->type(*rejected->comments, " and second");
  ASSERT_TRUE(driver->tapOutlet("reject"));
  EXPECT_EQ(delegate->batches.size(), 2u);
  EXPECT_EQ(delegate->batches[1], std::nullopt);
  EXPECT_EQ(filesWithExtension(folder, ".jpg").size(), 1u) << "the rejected photo is not stored";

  auto third = showCapture("other");
  EXPECT_EQ(third->comments->text(), "first and second");
}

TEST_F(CaptureViewControllerTest, APhotoThatCannotBeStoredKeepsTheScreenAndEverything) {
  ASSERT_TRUE(client->createBatch());
  const fs::path folder = *client->currentBatchDirectory();
  // A file where the batch folder should be, in the batches' root: every write into the batch fails.
  fs::remove_all(folder);
  // The parent has to exist, or the file below could not be created and the writes would not fail
  // in the intended way.
  fs::create_directories(folder.parent_path());
  // The temporary stream closes at the end of the statement, so the file is in place before the
  // first tap.
  std::ofstream(folder) << "not a folder";
  // With a valid code the code check passes, so the taps get as far as storing the photo, where
  // the failure is wanted.
  PatientCode::setCode("ABCDG", PatientCode::kEntered);
  for (const char* button : {"takeAnotherPhoto", "sendBatch"}) {
    SCOPED_TRACE(button);
    auto capture = showCapture("brevalo");
    capture->comments->setText("kept");
    ASSERT_TRUE(driver->tapOutlet(button));
    EXPECT_TRUE(isShown(*capture));
    EXPECT_TRUE(delegate->batches.empty());
    EXPECT_EQ(capture->comments->text(), "kept");
    // The text stays in the field and is not carried over: comments pass to the next screen only
    // once this one is done with.
    EXPECT_EQ(CaptureViewController::pendingComments(), "");
    EXPECT_EQ(CodeViewController::getCode(), "ABCDG") << "nothing reset";
    EXPECT_EQ(CodeViewController::getCodeType(), 0);
    // The batch is still the same one after the failure, so another try would go to the same
    // folder.
    EXPECT_EQ(client->currentBatchDirectory(), folder.string());
    root->dismiss(false);
    settle();
  }
}

TEST_F(CaptureViewControllerTest, Screenshot) {
  auto capture = showCapture("brevalo", photo(220, 30, 30));
  capture->comments->setText("left knee");
  settle();
  const auto image = screenshot("capture_screen");
  const ui::Rect screen = ui::Window::screenBounds();
  // One pixel per unit of the window, so the rectangles converted below can be used on the image
  // as they are.
  ASSERT_EQ(image.width(), screen.width);
  ASSERT_EQ(image.height(), screen.height);
  const ui::Rect photoArea = capture->image->convertRect(capture->image->bounds(), nullptr);
  // A 20 x 20 patch around the middle of the photo, away from its edges. The limits leave room for
  // JPEG loss: red was 220 and must exceed 180, green was 30 and must stay under 80.
  const auto shown = screens_test::meanColour(image, {photoArea.x + photoArea.width / 2 - 10,
                                                       photoArea.y + photoArea.height / 2 - 10, 20, 20});
  EXPECT_GT(shown.red, 180) << "the red photo";
  EXPECT_LT(shown.green, 80);
  const ui::Rect code = capture->enterCodeButton->convertRect(capture->enterCodeButton->bounds(), nullptr);
  // Two units in from the corner, to catch the button's background and not its title. Red may be
  // 78 to 102 and blue 108 to 132.
  const auto codeButton = screens_test::meanColour(image, {code.x + 2, code.y + 2, 8, 8});
  EXPECT_NEAR(codeButton.red, 0x5A, 12) << "the code button is shown";
  EXPECT_NEAR(codeButton.blue, 0x78, 12);
}

}  // namespace
