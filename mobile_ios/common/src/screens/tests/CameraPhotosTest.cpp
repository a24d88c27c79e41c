/*
 * Checks how the in-call camera screen takes a photo, sends it, or works through a queue of photos
 * stored on disk. A press or a remote request starts a one-second count on the test's clock, or
 * sends the head of the queue if there is one. The fake call service records what was sent, and
 * the tests play the other side by calling hideProgress with a transferred byte count. Batch
 * folders, web settings and camera settings are put in place before the screen opens, because the
 * queue is built during opening. Sends finish on other threads, so results are polled with
 * waitFor, while settle comes before checks that nothing more happened.
 */
#include "CameraScreenTest.h"

#include "CaptureSession.h"
#include "DataDirectory.h"
#include "Helpers.h"
#include "JpegCodec.h"
#include "LogCapture.h"
#include "PhotoCaption.h"

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::CameraControl;
using platform::StillOutcome;
using screens_test::CameraScreenTest;
using testing_support::FakeVisioResults;

// The temporary stream closes at the end of the statement, so the whole content is on disk when
// this returns. Binary mode keeps JPEG bytes free of newline translation.
void writeFile(const fs::path& path, const std::string& content) { std::ofstream(path, std::ios::binary) << content; }

// Gives file content the same type as the recorded images, so the two can be compared byte for
// byte.
std::vector<uint8_t> bytesOf(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// A JPEG of one colour.
std::string plainJpeg(int width, int height, uint8_t grey) {
  // Three bytes a pixel, with rows packed without padding: 64 by 48 gives 9216 bytes and a row
  // stride of 192. The cast comes first so that the product is computed in size_t.
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 3, grey);
  const auto jpeg =
      platform::JpegCodec::encode(*platform::RgbImage::adopt(std::move(pixels), width, height, width * 3));
  return std::string(jpeg.begin(), jpeg.end());
}

class CameraPhotosTest : public CameraScreenTest {
 protected:
  // A hidden dialog reads as the empty string, so one comparison with a text checks both that the
  // dialog is shown and what it says.
  std::string dialogText(CameraViewController& screen) {
    return screen.alertView->isShown() ? screen.alertView->label()->text() : "";
  }

  // Makes a batch folder with the files named, each holding the given content.
  fs::path makeBatch(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files) {
    const fs::path folder = fs::path(getBatchFolder()) / name;
    // An existing folder is accepted, so a second call with the same name adds to the batch or
    // overwrites its files.
    fs::create_directories(folder);
    for (const auto& [file, content] : files) writeFile(folder / file, content);
    return folder;
  }

  // A screen in a call whose offline photo queue was built from the batches made so far.
  std::shared_ptr<CameraViewController> openWithQueue() {
    // Must come before openScreen: with the setting off at opening, no queue is built even if
    // batches exist.
    web->setOfflineUseWhiteboard(true);
    return openScreen();
  }

  // Whether the sent image, decoded, shows the synthetic camera's stripes rising or falling down the picture:
  // both cameras' patterns brighten downwards (away from their wrap-around), so a majority of falling steps
  // means the picture was flipped.
  static bool flipped(const platform::RgbImage& image) {
    int rising = 0;
    int falling = 0;
    // Leaves out 20 rows at the top and bottom, and samples every third row and seventh column. At
    // a height of 960 the last y is 932, compared with row 938. An image of 46 rows or fewer
    // yields no samples and so counts as not flipped.
    for (int y = 20; y + 6 < image.height() - 20; y += 3) {
      for (int x = 0; x < image.width(); x += 7) {
        // Compares the first colour byte of two pixels six rows apart. The bytes are widened to
        // int, so the difference can be negative; equal pixels vote for neither side.
        const int step = image.row(y + 6)[x * 3] - image.row(y)[x * 3];
        if (step > 0) ++rising;
        if (step < 0) ++falling;
      }
    }
    return falling > rising;
  }
};

TEST_F(CameraPhotosTest, TakesOnePhotoASecondAfterThePressAndSendsItIntoTheWhiteboard) {
  auto screen = openScreen();
  screen->takePhoto(42);
  EXPECT_TRUE(screen->m_takingPhoto);
  EXPECT_EQ(dialogText(*screen), "Taking a photo...");
  EXPECT_EQ(screen->session->sessionPreset(), platform::kSessionPresetPhoto);
  // A second request while the first is under way is ignored.
  screen->onPhotoClicked();
  // The id 43 must leave no trace: the one recorded send carries 42, and the count of sends is
  // still 1 at the end of the test.
  screen->takePhoto(43);

  // The camera's frames keep going to the other side while the photo is under way.
  visio.inputVideo().clear();
  // Stops one millisecond short of the second, so the next advance of 1 ms is what crosses it. The
  // frames were cleared just before, so a count above zero can only come from new ones.
  advance(999ms);
  EXPECT_TRUE(waitFor([&] { return visio.inputVideo().getCount() > 0; }));
  EXPECT_TRUE(visio.sentImages().empty());
  advance(1ms);
  // The send and the dialog's new text come from two threads, in either order.
  ASSERT_TRUE(waitFor([&] { return visio.count("sendImage") == 1 && dialogText(*screen) == "Sending the photos..."; }));
  // Held in a local so that both iterators, and the element found, belong to one container that
  // outlives the checks. The wait above guarantees that a sendImage entry exists.
  const auto calls = visio.calls();
  const auto sent =
      std::find_if(calls.begin(), calls.end(), [](const auto& call) { return call.operation == "sendImage"; });
  // The last argument is the whiteboard id given to takePhoto; the first is the image's size in
  // bytes.
  EXPECT_EQ(sent->arguments.back(), "42");
  const std::vector<uint8_t> photo = visio.sentImages().front();
  EXPECT_EQ(sent->arguments.front(), std::to_string(photo.size()));
  const auto image = platform::JpegCodec::decode(photo);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width(), 1280);
  EXPECT_EQ(image->height(), 960);

  // The transfer's end closes the dialog and brings video back.
  screen->hideProgress(static_cast<int32_t>(photo.size()));
  // With no queue the flag is cleared later, on another turn, hence the wait. The dialog and the
  // preset are then read without a further wait, so both must already be restored when the flag
  // clears.
  ASSERT_TRUE(waitFor([&] { return !screen->m_takingPhoto.load(); }));
  EXPECT_FALSE(screen->alertView->isShown());
  EXPECT_EQ(screen->session->sessionPreset(), platform::kSessionPreset640x480);
  EXPECT_EQ(visio.count("sendImage"), 1u);
}

TEST_F(CameraPhotosTest, FlipsPhotosOfTheFrontCameraOnly) {
  const struct {
    const char* name;
    bool switchToBack;
    bool flipped;
  } cases[] = {{"front", false, true}, {"back", true, false}};
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    CameraControl::setPhotoSize(1280, 960);
    auto screen = openScreen();
    if (test.switchToBack) screen->switchCamera();
    // The fake's record carries over from case to case, so each waits for one more than it found:
    // 1 for the front camera, then 2 for the back one.
    const size_t before = visio.sentImages().size();
    screen->onPhotoClicked();
    advance(1s);
    ASSERT_TRUE(waitFor([&] { return visio.sentImages().size() == before + 1; }));
    const auto image = platform::JpegCodec::decode(visio.sentImages().back());
    ASSERT_TRUE(image);
    EXPECT_EQ(flipped(*image), test.flipped);
    screen->dismiss(false);
    settle();
  }
}

TEST_F(CameraPhotosTest, WithNobodyElseInThePhotoGoesToTheCaptureScreen) {
  // With no participants the photo is handed to a CaptureViewController as JPEG data, and nothing
  // is recorded as sent.
  visio.script([](FakeVisioResults& results) { results.participantCount = 0; });
  auto screen = openScreen();
  screen->onPhotoClicked();
  advance(1s);
  ASSERT_TRUE(waitFor([&] { return screen->presentedViewController() != nullptr; }));
  // The cast gives null if some other screen was presented, which the assertion after it catches
  // before capture is used.
  auto* capture = dynamic_cast<CaptureViewController*>(screen->presentedViewController());
  ASSERT_NE(capture, nullptr);
  EXPECT_EQ(capture->modalTransitionStyle(), ui::ModalTransitionStyle::kCrossDissolve);
  const auto image = platform::JpegCodec::decode(capture->imageData);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width(), 1280);
  EXPECT_FALSE(screen->alertView->isShown());
  EXPECT_TRUE(waitFor([&] { return !screen->m_takingPhoto.load(); }));
  EXPECT_TRUE(visio.sentImages().empty());

  // The capture screen's finished batch is kept for the next appearance, which ends this screen.
  screen->captureViewControllerDidFinish(*capture, std::string("1565000000000"));
  ASSERT_TRUE(waitFor([&] { return screen->presentedViewController() == nullptr; }));
  // Exactly one delegate call is expected, and nextBatch must be empty by then, so the kept batch
  // is used up once and cannot be sent again at a later appearance.
  EXPECT_EQ(cameraDelegate->calls, std::vector<std::string>{"sendCurrentBatch"});
  EXPECT_TRUE(screen->nextBatch.empty());
}

TEST_F(CameraPhotosTest, AFailedStillIsLoggedAndVideoComesBack) {
  const struct {
    const char* name;
    StillOutcome outcome;
    const char* logged;
  } cases[] = {
      {"error", StillOutcome::Error, "Error while taking photo: lens covered"},
      {"nothing", StillOutcome::Nothing, "JPEG image was NULL and no error"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // Set before the screen opens. The text appears only in the Error case's log line; the Nothing
    // case has a fixed message of its own.
    CameraControl::setStillOutcome(test.outcome, "lens covered");
    // Lives for one case only, so the count of 1 isn't raised by lines from the case before.
    testing_support::LogCapture log;
    auto screen = openScreen();
    screen->onPhotoClicked();
    advance(1s);
    ASSERT_TRUE(waitFor([&] { return !screen->m_takingPhoto.load(); }));
    EXPECT_EQ(log.countStartingWith(test.logged), 1u);
    EXPECT_FALSE(screen->alertView->isShown());
    EXPECT_EQ(screen->session->sessionPreset(), platform::kSessionPreset640x480);
    EXPECT_TRUE(visio.sentImages().empty());
    // Frames flow again.
    visio.inputVideo().clear();
    // Long enough for several camera frames. Since the record was cleared just before, one new
    // frame is enough to show that video is running again.
    advance(200ms);
    EXPECT_TRUE(waitFor([&] { return visio.inputVideo().getCount() > 0; }));
    screen->dismiss(false);
    settle();
  }
}

TEST_F(CameraPhotosTest, AScreenGoneDuringTheCountTakesNoPhoto) {
  auto screen = openScreen();
  screen->onPhotoClicked();
  screen->dismiss(false);
  settle();
  // The test gives up its own pointer while the count is still pending, then moves the clock well
  // past the one second. The count must run out without sending an image.
  screen.reset();
  advance(2s);
  EXPECT_TRUE(visio.sentImages().empty());
}

TEST_F(CameraPhotosTest, WithoutACameraAPressDoesNothing) {
  CameraControl::setCameras({});
  auto screen = openScreen();
  screen->onPhotoClicked();
  EXPECT_FALSE(screen->m_takingPhoto);
  EXPECT_FALSE(screen->alertView->isShown());
}

// A batch is queued only if it has whiteboard.txt, and only its .jpg files count. Batch 200 has
// the marker but just a .jpeg file, so nothing is queued and its folder is deleted. Batches 300
// and 400 lack the marker: their photos stay out of the queue and their folders stay on disk.
TEST_F(CameraPhotosTest, QueuesThePhotosOfWhiteboardBatchesAndDeletesThoseWithoutAny) {
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> queued;
    bool kept;
    // Beginnings of log lines, each expected exactly once. The empty list of batch 500 means its
    // log lines are not checked.
    std::vector<std::string> logged;
  } batches[] = {
      {"100",
       {{"emails.txt", "a@b.c"}, {"whiteboard.txt", ""}, {"b.jpg", "bb"}, {"a.jpg", "a"}, {"notes.txt", "n"}},
       {"a.jpg", "b.jpg"},
       true,
       {"Send batch 100 using whiteboard"}},
      {"200",
       {{"whiteboard.txt", ""}, {"photo.jpeg", "p"}},
       {},
       false,
       {"Don't send batch 200 using emails", "Send batch 200 using whiteboard"}},
      {"300", {{"emails.txt", "a@b.c"}, {"c.jpg", "c"}}, {}, true, {"Don't send batch 300 using whiteboard"}},
      {"400",
       {{"d.jpg", "d"}},
       {},
       true,
       {"Don't send batch 400 using emails", "Don't send batch 400 using whiteboard"}},
      {"500", {{"whiteboard.txt", ""}, {"e.jpg", "eeeee"}}, {"e.jpg"}, true, {}},
  };
  for (const auto& batch : batches) makeBatch(batch.name, batch.files);
  // Capturing starts before the screen opens, since the lines are logged while the queue is being
  // built.
  testing_support::LogCapture log;
  auto screen = openWithQueue();

  std::vector<std::string> queued;
  for (const OfflinePhoto& photo : screen->m_offlinePhotos) {
    queued.push_back(fs::path(photo.path).parent_path().filename().string() + "/" + photo.fileName);
    // The queued size starts as the file's length on disk; it is what a transferred byte count is
    // later measured against.
    EXPECT_EQ(photo.size, fs::file_size(photo.path));
  }
  // Order matters here: by batch, then by file name. Batch 100 was written with b.jpg before
  // a.jpg, so the expected order doesn't follow creation.
  EXPECT_EQ(queued, (std::vector<std::string>{"100/a.jpg", "100/b.jpg", "500/e.jpg"}));
  for (const auto& batch : batches) {
    SCOPED_TRACE(batch.name);
    EXPECT_EQ(fs::exists(fs::path(getBatchFolder()) / batch.name), batch.kept);
    for (const std::string& line : batch.logged) EXPECT_EQ(log.countStartingWith(line), 1u) << line;
  }
  EXPECT_TRUE(screen->vPhotoButton->waiting());
}

// A queue needs three things: offline use switched on, the screen not in offline mode, and a
// whiteboard batch. Each case takes away exactly one of them, so a failure points at the condition
// concerned.
TEST_F(CameraPhotosTest, BuildsNoQueueWithoutWhiteboardBatchesOrOfflineUse) {
  const struct {
    const char* name;
    bool offlineUseWhiteboard;
    bool offlineMode;
    bool makeBatch;
  } cases[] = {
      {"no batch", true, false, false},
      {"offline use of the whiteboard off", false, false, true},
      {"offline mode", true, true, true},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // Batches that were not queued stay on disk, so the folder is emptied for each case; makeBatch
    // creates it again when needed.
    fs::remove_all(getBatchFolder());
    if (test.makeBatch) makeBatch("100", {{"whiteboard.txt", ""}, {"a.jpg", "a"}});
    web->setOfflineUseWhiteboard(test.offlineUseWhiteboard);
    auto screen = openScreen(test.offlineMode);
    EXPECT_TRUE(screen->m_offlinePhotos.empty());
    EXPECT_FALSE(screen->vPhotoButton->waiting());
    screen->dismiss(false);
    settle();
  }
}

TEST_F(CameraPhotosTest, SendsQueuedPhotosOneByOneUntilEachIsWhollyTransferred) {
  // Different greys make the two files differ in content, so a sent image can be told from the
  // other by its bytes alone.
  const std::string first = plainJpeg(64, 48, 40);
  const std::string second = plainJpeg(64, 48, 200);
  const fs::path batch = makeBatch("100", {{"whiteboard.txt", ""}, {"1.jpg", first}, {"2.jpg", second}});
  auto screen = openWithQueue();
  ASSERT_EQ(screen->m_offlinePhotos.size(), 2u);

  // A remote request takes the queue's first photo instead of a new one, with its whiteboard id.
  screen->takePhoto(9);
  EXPECT_TRUE(screen->m_takingPhoto);
  // No advance is called before this wait: a queued photo is sent without the one-second count
  // that a new photo goes through.
  ASSERT_TRUE(waitFor([&] { return visio.count("sendImage") == 1; }));
  EXPECT_EQ(visio.sentImages()[0], bytesOf(first));
  EXPECT_EQ(visio.calls().back().arguments.back(), "9");
  EXPECT_EQ(dialogText(*screen), "Sending the photos...");
  // Requests meanwhile are ignored.
  screen->onPhotoClicked();

  const struct {
    const char* name;
    int32_t transferred;
    std::vector<uint8_t> sentNext;
    bool firstKept;
    bool secondKept;
  } transfers[] = {
      {"short: the same again", static_cast<int32_t>(first.size()) - 1, bytesOf(first), true, true},
      {"whole: the next", static_cast<int32_t>(first.size()), bytesOf(second), false, true},
  };
  // The steps build on each other and can't be reordered. Sends go from 1 to 2 when the first
  // photo, one byte short, is repeated, then to 3 when that repeat is reported whole and the
  // second photo follows.
  for (const auto& transfer : transfers) {
    SCOPED_TRACE(transfer.name);
    const size_t before = visio.sentImages().size();
    screen->hideProgress(transfer.transferred);
    ASSERT_TRUE(waitFor([&] { return visio.sentImages().size() == before + 1; }));
    EXPECT_EQ(visio.sentImages().back(), transfer.sentNext);
    // A photo's file is deleted only once its full size is reported; a short transfer leaves it on
    // disk for the repeat.
    EXPECT_EQ(fs::exists(batch / "1.jpg"), transfer.firstKept);
    EXPECT_EQ(fs::exists(batch / "2.jpg"), transfer.secondKept);
    EXPECT_TRUE(screen->alertView->isShown());
    EXPECT_TRUE(screen->m_takingPhoto);
  }

  // The last photo's end empties the queue, clears the flag and closes the dialog.
  screen->hideProgress(static_cast<int32_t>(second.size()));
  // These are read straight after hideProgress, without waiting, so emptying the queue and closing
  // the dialog must happen within the call itself.
  EXPECT_TRUE(screen->m_offlinePhotos.empty());
  EXPECT_FALSE(fs::exists(batch / "2.jpg"));
  EXPECT_FALSE(screen->m_takingPhoto);
  EXPECT_FALSE(screen->alertView->isShown());
  EXPECT_FALSE(screen->vPhotoButton->waiting());
  // Gives a stray send time to show up before the total is checked: first, first again, second.
  settle();
  EXPECT_EQ(visio.sentImages().size(), 3u);
}

TEST_F(CameraPhotosTest, LeavingTheScreenSendsNoQueuedPhoto) {
  makeBatch("100", {{"whiteboard.txt", ""}, {"1.jpg", plainJpeg(64, 48, 40)}});
  auto screen = openWithQueue();
  // An end without a byte count confirms nothing, so the photo stays in the queue and no send
  // follows.
  screen->hideProgress(std::nullopt);
  screen->dismiss(false);
  settle();
  EXPECT_EQ(screen->m_offlinePhotos.size(), 1u);
  EXPECT_FALSE(screen->m_takingPhoto);
  EXPECT_EQ(visio.count("sendImage"), 0u);
}

TEST_F(CameraPhotosTest, ARefusedResendKeepsTheDialogUntilALaterEnd) {
  const std::string photo = plainJpeg(64, 48, 40);
  makeBatch("100", {{"whiteboard.txt", ""}, {"1.jpg", photo}});
  auto screen = openWithQueue();
  screen->takePhoto(0);
  ASSERT_TRUE(waitFor([&] { return visio.sentImages().size() == 1; }));

  visio.script([](FakeVisioResults& results) { results.participantCount = 0; });
  // One byte short calls for a resend, but with no participants it is refused. The photo stays
  // queued and the dialog stays up, which leaves a later hideProgress able to try again.
  screen->hideProgress(static_cast<int32_t>(photo.size()) - 1);
  EXPECT_TRUE(screen->alertView->isShown());
  EXPECT_EQ(screen->m_offlinePhotos.size(), 1u);

  visio.script([](FakeVisioResults& results) { results.participantCount = 1; });
  screen->hideProgress(static_cast<int32_t>(photo.size()) - 1);
  // A total of 2 also shows that the refused attempt recorded no image.
  ASSERT_TRUE(waitFor([&] { return visio.sentImages().size() == 2; }));
}

TEST_F(CameraPhotosTest, CaptionsAQueuedPhotoFromItsCompanionTextWhenAskedTo) {
  // The photo is black, so bright pixels in the decoded result can only come from the caption.
  const std::string photo = plainJpeg(320, 120, 0);
  const std::string companion = "lat=48.85&long=2.35&time=1565000000000";
  // The companion is named after the whole photo name with .txt added: 1.jpg.txt belongs to 1.jpg.
  makeBatch("100", {{"whiteboard.txt", ""}, {"1.jpg", photo}, {"1.jpg.txt", companion}});
  web->setCoordsInImage(true);
  auto screen = openWithQueue();
  screen->takePhoto(0);
  ASSERT_TRUE(waitFor([&] { return visio.sentImages().size() == 1; }));

  const std::vector<uint8_t> sent = visio.sentImages().front();
  EXPECT_EQ(sent, PhotoCaption::draw(bytesOf(photo), PhotoCaption::text(PhotoCaption::parse(companion))));
  // The queue entry must take over the captioned length, because that is the count the other side
  // reports at the end. The length of the file on disk would no longer fit.
  EXPECT_EQ(screen->m_offlinePhotos.front().size, sent.size());
  const auto image = platform::JpegCodec::decode(sent);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width(), 320);
  int white = 0;
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < image->width(); ++x) {
      // Looks at the top 40 of 120 rows. The threshold of 200 allows for JPEG blurring of white
      // text, and a bright pixel left of column 5 would mean the caption had lost its margin.
      if (image->row(y)[x * 3] > 200) {
        ++white;
        EXPECT_GE(x, 5);
      }
    }
  }
  EXPECT_GT(white, 0);

  // The end of a transfer counts the captioned size.
  screen->hideProgress(static_cast<int32_t>(sent.size()));
  EXPECT_TRUE(screen->m_offlinePhotos.empty());
}

TEST_F(CameraPhotosTest, WithoutACompanionTextThePhotoGoesUnchangedWithAWarning) {
  const std::string photo = plainJpeg(64, 48, 90);
  makeBatch("100", {{"whiteboard.txt", ""}, {"1.jpg", photo}});
  web->setCoordsInImage(true);
  testing_support::LogCapture log;
  auto screen = openWithQueue();
  screen->takePhoto(0);
  ASSERT_TRUE(waitFor([&] { return visio.sentImages().size() == 1; }));
  // A missing companion doesn't hold the photo back: with captions switched on, the file's own
  // bytes go out and the gap is logged once.
  EXPECT_EQ(visio.sentImages().front(), bytesOf(photo));
  EXPECT_EQ(log.countStartingWith("No coords for image"), 1u);
}

TEST_F(CameraPhotosTest, ScreenshotOfThePreviewWithThePhotoDialog) {
  // Offline, the back camera's preview fills the screen. It shows the latest frame: the shot waits for the last of
  // the six the camera makes in 200 ms of the test's clock (counter 5), however late the camera's thread runs.
  auto screen = openScreen(true);
  advance(200ms);
  ASSERT_TRUE(waitFor([&] { return previewCounter(*screen) == 5; }));
  screen->onPhotoClicked();
  ASSERT_TRUE(screen->alertView->isShown());
  // The clock isn't advanced after the press, so the shot is taken while the photo dialog is still
  // up.
  const platform::RgbImage shot = screenshot("CameraViewController_photo");
  EXPECT_EQ(shot.width(), static_cast<int>(window->frame().width));
  EXPECT_EQ(shot.height(), static_cast<int>(window->frame().height));

  const ui::Rect preview = screen->vCameraLayer->frame();
  // Guards the strip sampled below: it is 40 wide, so the preview must be wide enough to leave
  // that edge free of the dialog.
  ASSERT_GT(preview.width, 300);
  // The back camera's frames are blue-green (Cb above, Cr below the middle): a strip at the left, clear of the
  // dialog, shows them.
  const auto strip = screens_test::meanColour(shot, {preview.x, preview.y, 40, preview.height});
  EXPECT_GT(strip.blue, strip.red + 20);
  // The dialog in the middle is drawn over the preview.
  const ui::Rect dialog = screen->alertView->container()->frame();
  ASSERT_GT(dialog.width, 0);
  const auto middle = screens_test::meanColour(shot, dialog);
  // Adds the blue and red differences regardless of sign, so a dialog lighter or darker than the
  // preview passes. Blue 10 lower and red 25 higher makes 35, which is enough.
  EXPECT_GT(std::abs(middle.blue - strip.blue) + std::abs(middle.red - strip.red), 30);
}

}  // namespace
