/*
 * Checks what lies over the camera picture: the packing and images of the buttons, hanging up, the
 * speaker route, the gallery, the transfer dialog and web pages. The tests act through taps,
 * direct calls or the interfaces by which audio and transfers reach the screen, then read the
 * views, the camera delegate's calls and the visio client's record. Requests run on a separate
 * actions thread, so a test waits for an expected one and drains the thread before claiming that
 * none was posted. The audio client is a shared instance, so the screens have to be gone before it
 * is destroyed.
 */
#include "CameraScreenTest.h"

#include "AudioClient.h"
#include "AudioSession.h"
#include "FileOps.h"
#include "GalleryViewController.h"
#include "OperationGate.h"
#include "UrlViewController.h"
#include "VisioActionsThread.h"
#include "WebView.h"

#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using screens_test::CameraScreenTest;
using ui::control_state::kHighlighted;
using ui::control_state::kNormal;
using ui::control_state::kSelected;
namespace fs = std::filesystem;

// The button slots of the screen's layout.
constexpr ui::Rect kPhotoSlot{463, 42, 52, 48};
// The slots form two columns, 52 apart, and three rows, 64 apart. They are filled from left to
// right and then downwards, and the photo and switch buttons keep the top row.
constexpr ui::Rect kSwitchSlot{515, 42, 52, 48};
constexpr ui::Rect kFlashSlot{463, 106, 52, 48};
constexpr ui::Rect kSpeakerSlot{515, 106, 52, 48};
constexpr ui::Rect kGallerySlot{463, 170, 52, 48};
constexpr ui::Rect kHangupSlot{515, 170, 52, 48};

// The audio client in conference mode without the record permission: a start runs nothing, a stop tells its
// delegate, so the screen's audio steps show on the speaker button.
class CameraControlsTest : public CameraScreenTest {
 protected:
  CameraControlsTest() {
    platform::AudioSession::shared().setRecordPermission(platform::RecordPermission::kDenied);
    audio = AudioClient::createInstance();
    audio->setMode(AudioClient::kModeMcu);
  }
  // The driver, window and root go first and the pending work is run, so that no screen is left to
  // use the audio client when it is destroyed. The permission belongs to a session shared between
  // tests and is therefore put back.
  ~CameraControlsTest() override {
    driver.reset();
    window.reset();
    root.reset();
    settle();
    AudioClient::destroyInstance();
    platform::AudioSession::shared().setRecordPermission(platform::RecordPermission::kUndetermined);
  }

  // Waits until the actions thread has run every request posted so far.
  void drainActions() {
    // Cleared first, so that a count of 1 can only be the disconnect posted here. Requests run in
    // the order posted, so once it has run everything queued before it has run too.
    visio.clearCalls();
    VisioActionsThread::getInstance()->postDisconnect(false);
    ASSERT_TRUE(waitFor([&] { return visio.count("disconnect") == 1; }));
  }

  AudioClient* audio = nullptr;
};

TEST_F(CameraControlsTest, ButtonsArePackedIntoTheFreeSlots) {
  auto screen = openScreen();
  // A hidden button takes no slot, but its frame is still set to the next free one. With the flash
  // only, the speaker, gallery and hang-up frames are all kSpeakerSlot, and only the hang-up
  // button is visible there.
  const struct {
    std::string name;
    bool flash;
    bool speaker;
    bool gallery;
    ui::Rect speakerFrame;
    ui::Rect galleryFrame;
    ui::Rect hangupFrame;
  } cases[] = {
      {"flash and speaker", true, true, false, kSpeakerSlot, kGallerySlot, kGallerySlot},
      {"speaker only: it takes the flash slot", false, true, false, kFlashSlot, kSpeakerSlot, kSpeakerSlot},
      {"flash only", true, false, false, kSpeakerSlot, kSpeakerSlot, kSpeakerSlot},
      {"neither", false, false, false, kFlashSlot, kFlashSlot, kFlashSlot},
      // The gallery flag is never cleared by this screen: these cases come last.
      {"flash, speaker and gallery", true, true, true, kSpeakerSlot, kGallerySlot, kHangupSlot},
      {"speaker and gallery", false, true, true, kFlashSlot, kSpeakerSlot, kGallerySlot},
      {"flash and gallery", true, false, true, kSpeakerSlot, kSpeakerSlot, kGallerySlot},
      {"gallery only", false, false, true, kFlashSlot, kFlashSlot, kSpeakerSlot},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    screen->m_flashSupported = test.flash;
    screen->m_speakerHidden = !test.speaker;
    if (test.gallery) {
      // updateGallery raises the gallery flag and lays the buttons out again, while updateButtons
      // does the layout with the flags as they are.
      screen->updateGallery();
    } else {
      screen->updateButtons();
    }
    EXPECT_EQ(screen->vPhotoButton->frame(), kPhotoSlot);
    EXPECT_EQ(screen->vSwitchButton->frame(), kSwitchSlot);
    EXPECT_EQ(screen->vFlashButton->frame(), kFlashSlot);
    EXPECT_EQ(screen->vSpeakerButton->frame(), test.speakerFrame);
    EXPECT_EQ(screen->vGalleryButton->frame(), test.galleryFrame);
    EXPECT_EQ(screen->vHangupButton->frame(), test.hangupFrame);
    EXPECT_FALSE(screen->vPhotoButton->isHidden());
    EXPECT_FALSE(screen->vSwitchButton->isHidden());
    EXPECT_EQ(screen->vFlashButton->isHidden(), !test.flash);
    EXPECT_EQ(screen->vSpeakerButton->isHidden(), !test.speaker);
    EXPECT_EQ(screen->vGalleryButton->isHidden(), !test.gallery);
    EXPECT_FALSE(screen->vHangupButton->isHidden());
  }
}

TEST_F(CameraControlsTest, ButtonImagesFollowTheirStates) {
  auto screen = openScreen();
  // The states are bit flags, and selected together with highlighted is a combination of its own
  // that needs its own image. The hang-up button is never expected to be selected here, so it has
  // two images.
  const struct {
    std::string name;
    ui::Button* button;
    std::vector<std::pair<uint64_t, std::string>> images;
  } buttons[] = {
      {"switch",
       screen->vSwitchButton.get(),
       {{kNormal, "camera_switch_front.png"},
        {kHighlighted, "camera_switch_front_focused.png"},
        {kSelected, "camera_switch_back.png"},
        {kSelected | kHighlighted, "camera_switch_back_focused.png"}}},
      {"flash",
       screen->vFlashButton.get(),
       {{kNormal, "camera_flash_on.png"},
        {kHighlighted, "camera_flash_on_focused.png"},
        {kSelected, "camera_flash_off.png"},
        {kSelected | kHighlighted, "camera_flash_off_focused.png"}}},
      {"speaker",
       screen->vSpeakerButton.get(),
       {{kNormal, "camera_speaker_off.png"},
        {kHighlighted, "camera_speaker_off_focused.png"},
        {kSelected, "camera_speaker_on.png"},
        {kSelected | kHighlighted, "camera_speaker_on_focused.png"}}},
      {"hang-up",
       screen->vHangupButton.get(),
       {{kNormal, "camera_hangup.png"}, {kHighlighted, "camera_hangup_focused.png"}}},
  };
  for (const auto& button : buttons) {
    for (const auto& [state, name] : button.images) {
      SCOPED_TRACE(button.name + " " + name);
      const ui::ImagePtr image = button.button->image(state);
      ASSERT_TRUE(image);
      EXPECT_EQ(image->name(), name);
      // The name alone does not show that the picture was loaded, so its pixels are checked too.
      EXPECT_TRUE(image->hasPixels());
    }
  }

  // The selected states follow the camera, the flash choice and the speaker route.
  const struct {
    bool front;
    bool flash;
    bool speaker;
  } states[] = {{true, false, false}, {false, true, true}};
  // The second state reverses all three values of the first, so each button is seen both selected
  // and not. The speaker's state is set on the audio client, from which the screen has to read it.
  for (const auto& state : states) {
    screen->m_useFrontCamera = state.front;
    screen->m_flashEnabled = state.flash;
    screen->m_flashSupported = true;
    audio->setSpeakerOn(state.speaker);
    screen->updateButtons();
    EXPECT_EQ(screen->vSwitchButton->isSelected(), state.front);
    EXPECT_EQ(screen->vFlashButton->isSelected(), state.flash);
    EXPECT_EQ(screen->vSpeakerButton->isSelected(), state.speaker);
  }

  screen->dismiss(false);
  // Offline there is no call to end, so the same button shows a cross.
  auto offline = openScreen(true);
  EXPECT_EQ(offline->vHangupButton->image(kNormal)->name(), "camera_cross.png");
  EXPECT_EQ(offline->vHangupButton->image(kHighlighted)->name(), "camera_cross_focused.png");
}

TEST_F(CameraControlsTest, HangUpInACallDropsQueuedRequestsStopsAudioAndPostsTheHangUp) {
  auto screen = openScreen();
  // Makes the speaker button visible first, so that finding it hidden later shows that the audio
  // stop reached the screen.
  screen->onAudioStarted();
  ASSERT_FALSE(screen->vSpeakerButton->isHidden());

  // The actions thread is held inside one request while another waits behind it.
  testing_support::OperationGate gate;
  visio.setHook("callUsers", [&] { gate.pass(); });
  VisioActionsThread::getInstance()->postCall({"bob"});
  // Without this wait the join could be posted before the thread has taken up the call, and it
  // would not be certain which request is being held.
  ASSERT_TRUE(gate.waitEntered());
  VisioActionsThread::getInstance()->postJoin();

  driver->tap(*screen->vHangupButton);
  gate.open();
  ASSERT_TRUE(waitFor([&] { return visio.count("hangUp") == 1; }));
  // A join left in the queue would have run before the hang-up. Since the hang-up has already been
  // seen, a count of 0 is final.
  EXPECT_EQ(visio.count("joinQZLib"), 0u);
  EXPECT_TRUE(screen->vSpeakerButton->isHidden());
  EXPECT_FALSE(audio->isStarted());
  EXPECT_FALSE(screen->videoDevice);
  // In a call, hanging up does not tell the delegate that the screen has finished, whereas offline
  // it does so at once.
  EXPECT_TRUE(cameraDelegate->calls.empty());
}

TEST_F(CameraControlsTest, HangUpOfflineClosesTheScreenWithoutARequest) {
  auto screen = openScreen(true);
  driver->tap(*screen->vHangupButton);
  EXPECT_EQ(cameraDelegate->calls, (std::vector<std::string>{"didFinish"}));
  // Absence can only be checked after the queue has emptied: a hang-up posted by the tap would run
  // before the disconnect that drainActions waits for.
  drainActions();
  EXPECT_EQ(visio.count("hangUp"), 0u);
  EXPECT_FALSE(screen->videoDevice);
}

TEST_F(CameraControlsTest, HangUpDeletesTheCurrentBatchToEmailOnlyWithoutPhotos) {
  const struct {
    std::string name;
    bool emailBatch;
    bool photo;
    bool kept;
  } cases[] = {
      {"e-mail batch without photo: deleted", true, false, false},
      {"e-mail batch with a photo filed during the call: kept", true, true, true},
      {"whiteboard batch: kept", false, false, true},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // Whether a batch is to be e-mailed is the opposite of the whiteboard choice, which the next
    // line confirms before the case relies on it.
    web->setOfflineUseWhiteboard(!test.emailBatch);
    ASSERT_EQ(web->mustSendEmail(), test.emailBatch);
    ASSERT_TRUE(web->createBatch());
    // A comment, which is no photo, makes the batch's folder.
    ASSERT_TRUE(web->addCommentsToCurrentBatch("notes"));
    if (test.photo) {
      ASSERT_TRUE(web->addPhotoToCurrentBatch({0xff, 0xd8, 0xff, 0xd9}));
    }
    // The path is copied before the hang-up, since afterwards there may be no current batch left
    // to ask for it.
    const std::string folder = *web->currentBatchDirectory();
    auto screen = openScreen();
    driver->tap(*screen->vHangupButton);
    EXPECT_EQ(fs::exists(folder), test.kept);
    screen->dismiss(false);
    // A kept batch would otherwise still be the current one when the next round creates its own.
    web->resetBatch();
  }
}

TEST_F(CameraControlsTest, AFinishedBatchIsSentAndTheScreenEndsWhenItAppearsAgain) {
  for (bool offline : {false, true}) {
    SCOPED_TRACE(offline ? "offline" : "in a call");
    cameraDelegate->calls.clear();
    visio.clearCalls();
    auto screen = openScreen(offline);
    auto capture = std::make_shared<CaptureViewController>(*web);
    // The capture screen has to be really presented: the camera screen sends the batch when it
    // appears again, which needs something on top of it to go away.
    ASSERT_TRUE(screen->present(capture, false));
    // The identifier waits in nextBatch until the camera screen is back. Settling lets the capture
    // screen close and the batch be sent, after which nextBatch is empty.
    screen->captureViewControllerDidFinish(*capture, std::string("1700000000000"));
    settle();
    EXPECT_TRUE(screen->nextBatch.empty());
    const std::vector<std::string> expected = offline ? std::vector<std::string>{"sendCurrentBatch", "didFinish"}
                                                      : std::vector<std::string>{"sendCurrentBatch"};
    EXPECT_EQ(cameraDelegate->calls, expected);
    // In a call the screen ends through a hang-up request on the actions thread. Offline it ends
    // through didFinish, which must follow the sending of the batch.
    if (!offline) {
      EXPECT_TRUE(waitFor([&] { return visio.count("hangUp") == 1; }));
    }
    screen->dismiss(false);
  }
}

TEST_F(CameraControlsTest, TheSpeakerButtonTogglesTheRouteAndFollowsTheAudio) {
  auto screen = openScreen();
  // No audio yet: no speaker button, and the hang-up button moves up.
  EXPECT_TRUE(screen->vSpeakerButton->isHidden());
  // Shows the gallery button before the audio starts, so that the shift of both later buttons can
  // be checked.
  screen->updateGallery();

  // Going through the audio client's delegate also shows that the screen registered itself there.
  audio->getDelegate()->onAudioStarted();
  EXPECT_FALSE(screen->vSpeakerButton->isHidden());
  EXPECT_EQ(screen->vSpeakerButton->frame(), screen->m_flashSupported ? kSpeakerSlot : kFlashSlot);
  // The gallery and hang-up buttons make room for it.
  EXPECT_EQ(screen->vGalleryButton->frame(), screen->m_flashSupported ? kGallerySlot : kSpeakerSlot);
  EXPECT_EQ(screen->vHangupButton->frame(), screen->m_flashSupported ? kHangupSlot : kGallerySlot);

  for (bool speaker : {false, true, false}) {
    // Sets the route to the opposite of what the tap should give, so each round needs a real
    // toggle. The screen is not told of this change, so it has to ask the audio client when
    // tapped.
    audio->setSpeakerOn(!speaker);
    driver->tap(*screen->vSpeakerButton);
    EXPECT_EQ(audio->isSpeakerOn(), speaker);
    EXPECT_EQ(platform::AudioSession::shared().outputToSpeaker(), speaker);
    EXPECT_EQ(screen->vSpeakerButton->isSelected(), speaker);
  }

  audio->getDelegate()->onAudioStopped();
  EXPECT_TRUE(screen->vSpeakerButton->isHidden());
  // The gallery button is still showing and moves up into the slot the speaker left, and the
  // hang-up button follows one slot behind.
  EXPECT_EQ(screen->vHangupButton->frame(), screen->m_flashSupported ? kGallerySlot : kSpeakerSlot);
}

TEST_F(CameraControlsTest, TheGalleryButtonAppearsAfterAReceivedImageAndOpensTheGallery) {
  auto screen = openScreen();
  EXPECT_TRUE(screen->vGalleryButton->isHidden());
  static_cast<ICameraScreen&>(*screen).updateGallery();
  ASSERT_FALSE(screen->vGalleryButton->isHidden());

  driver->tap(*screen->vGalleryButton);
  // A plain pointer that owns nothing, so it must not be used once the gallery has been dismissed
  // below.
  auto* gallery = dynamic_cast<GalleryViewController*>(screen->presentedViewController());
  ASSERT_NE(gallery, nullptr);
  EXPECT_EQ(gallery, screen->galleryViewController.get());
  EXPECT_EQ(gallery->modalTransitionStyle(), ui::ModalTransitionStyle::kCrossDissolve);

  // Back from the gallery the screen forgets it, and a new screen starts without the gallery button.
  screen->dismiss(false);
  settle();
  EXPECT_FALSE(screen->galleryViewController);
  screen->dismiss(false);
  auto next = openScreen();
  EXPECT_TRUE(next->vGalleryButton->isHidden());
}

// As the application ends while the photo's progress dialog is open: the window goes, and with it the screens.
TEST_F(CameraControlsTest, AWindowEndedWithTheProgressDialogOpenTakesTheScreenQuietly) {
  auto screen = openScreen();
  screen->showProgress();
  ASSERT_TRUE(screen->alertView->isShown());
  // Laid out: taking the dialog off would have the window schedule its layout again.
  settle();
  // Does not keep the screen alive. With the test's own pointer and the window dropped, it expires
  // only if the open dialog does not hold the screen through a cycle.
  std::weak_ptr<CameraViewController> watched = screen;
  screen.reset();
  root.reset();
  driver.reset();
  window.reset();
  EXPECT_TRUE(watched.expired());
  // Runs whatever the destroyed views left queued, which must not reach back into them.
  settle();
}

TEST_F(CameraControlsTest, TransferProgressDrivesTheDialog) {
  auto screen = openScreen();
  ICameraScreen& bridged = *screen;
  // Puts the button in the state it has while a photo is being taken, so the end of the transfer
  // has something to clear.
  screen->vPhotoButton->setWaiting(true);
  screen->showProgress();
  ProgressAlertView& dialog = *screen->alertView;
  ASSERT_TRUE(dialog.isShown());

  // The steps run in order on one dialog. The bar is not compared once the dialog is closed, so
  // the value in the last step has no effect.
  const struct {
    std::string name;
    std::function<void()> notify;
    bool shown;
    float bar;
  } steps[] = {
      {"a transfer begins", [&] { bridged.setProgress(0.0f); }, true, 0.0f},
      {"it goes on", [&] { bridged.setProgress(0.25f); }, true, 0.25f},
      {"it goes on further", [&] { bridged.setProgress(0.75f); }, true, 0.75f},
      {"it ends", [&] { bridged.hideProgress(4096); }, false, 0.75f},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.notify();
    settle();
    EXPECT_EQ(dialog.isShown(), step.shown);
    if (step.shown) {
      EXPECT_FLOAT_EQ(dialog.bar()->progress(), step.bar);
    }
  }
  EXPECT_FALSE(screen->vPhotoButton->waiting());
  EXPECT_FALSE(screen->m_takingPhoto);

  // The web-service client's uploads show in the same dialog.
  screen->progressBegin();
  EXPECT_TRUE(dialog.isShown());
  // progressBegin also marks a photo as under way, and progressEnd takes the mark away along with
  // the dialog.
  EXPECT_TRUE(screen->m_takingPhoto);
  screen->progressUpdate(0.5f);
  EXPECT_FLOAT_EQ(dialog.bar()->progress(), 0.5f);
  screen->progressEnd();
  settle();
  EXPECT_FALSE(dialog.isShown());
  EXPECT_FALSE(screen->m_takingPhoto);
}

TEST_F(CameraControlsTest, ATransferEndLeavesTheDialogToTheOfflineQueueWhileItSends) {
  // Two photos of a batch kept for the whiteboard wait when the screen loads.
  web->setOfflineUseWhiteboard(true);
  ASSERT_TRUE(web->createBatch());
  const std::vector<uint8_t> photo = {0xff, 0xd8, 0xff, 0xd9};
  ASSERT_TRUE(web->addPhotoToCurrentBatch(photo));
  ASSERT_TRUE(web->addPhotoToCurrentBatch(photo));
  ASSERT_TRUE(web->addTypeTextFileToCurrentBatch());
  auto screen = openScreen();
  // Two and not three: the type text file belongs to the batch but is not queued as a photo. The
  // batch must be complete before the screen opens, because loading fills the queue.
  ASSERT_EQ(screen->m_offlinePhotos.size(), 2u);

  // With photos waiting, the button's action sends the first of them.
  screen->takePhoto(0);
  ASSERT_TRUE(waitFor([&] { return visio.sentImages().size() == 1; }));
  ProgressAlertView& dialog = *screen->alertView;
  // Each photo is 4 bytes long. An end after 2 bytes leaves both queued and the first is sent
  // again, an end after 4 removes it and leaves 1, and the next 4 empty the queue, which is when
  // the dialog closes.
  const struct {
    std::string name;
    int32_t transferred;
    size_t queued;
    bool shown;
  } ends[] = {
      {"short of the photo: sent again", 2, 2, true},
      {"the first photo whole: the second goes", 4, 1, true},
      {"the last photo whole: the dialog closes", 4, 0, false},
  };
  for (const auto& end : ends) {
    SCOPED_TRACE(end.name);
    static_cast<ICameraScreen&>(*screen).hideProgress(end.transferred);
    settle();
    EXPECT_EQ(screen->m_offlinePhotos.size(), end.queued);
    EXPECT_EQ(dialog.isShown(), end.shown);
  }
}

TEST_F(CameraControlsTest, AWebPageIsShownOnceAndClosedByAnEmptyAddress) {
  auto screen = openScreen();
  screen->onUrl("https://example.org/first");
  settle();
  auto* page = dynamic_cast<UrlViewController*>(screen->presentedViewController());
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->modalTransitionStyle(), ui::ModalTransitionStyle::kCrossDissolve);
  EXPECT_EQ(page->vWebView->currentUrl(), "https://example.org/first");

  screen->onUrl("https://example.org/second");
  settle();
  // The same controller as before, so the second address was loaded into the open page and no
  // other page was put on top of it.
  EXPECT_EQ(screen->presentedViewController(), page);
  EXPECT_EQ(page->vWebView->currentUrl(), "https://example.org/second");

  screen->onUrl("");
  settle();
  EXPECT_EQ(screen->presentedViewController(), nullptr);
  EXPECT_FALSE(screen->urlViewController);

  // A page the user closed comes back for the next address.
  screen->onUrl("https://example.org/third");
  settle();
  // Closes the page from its own side, without the screen being asked to. The next address follows
  // at once, with no settling in between, and still has to bring a page up.
  screen->urlViewController->dismiss(false);
  screen->onUrl("https://example.org/fourth");
  settle();
  page = dynamic_cast<UrlViewController*>(screen->presentedViewController());
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->vWebView->currentUrl(), "https://example.org/fourth");
}

}  // namespace
