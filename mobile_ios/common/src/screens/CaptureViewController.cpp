/*
 * Lets the user decide what happens to a photo and reports the outcome to the delegate. Both ways
 * of keeping it go through keepPhoto, which checks the patient code and then stores the image in
 * the client's current batch; a failure there leaves the screen open. Rejecting or taking another
 * photo ends without a batch, while sending ends with the current one. Comments, held in a static,
 * and the code, held by CodeViewController, outlast the screen until a batch is sent.
 */
#include "CaptureViewController.h"

#include "CodeViewController.h"
#include "ErrorAlert.h"
#include "Helpers.h"
#include "Image.h"
#include "PatientCode.h"
#include "WebClient.h"
#include "ZenLog.h"

// Shared by all instances, because each photo gets a new capture screen and the text typed so far
// must reappear there.
std::string CaptureViewController::sharedComments;

CaptureViewController::CaptureViewController(WebClient& client)
    : ui::ViewController("CaptureViewController"), client(client) {
  declareOutlet("image", image);
  declareOutlet("reject", reject);
  declareOutlet("takeAnotherPhoto", takeAnotherPhoto);
  declareOutlet("enterCodeButton", enterCodeButton);
  declareOutlet("sendBatch", sendBatch);
  declareOutlet("comments", comments);
  declareAction("onReject:", [this](ui::UiObject*, const ui::Event*) { onReject(); });
  declareAction("onTakeAnotherPhoto:", [this](ui::UiObject*, const ui::Event*) { onTakeAnotherPhoto(); });
  declareAction("onEnterCode:", [this](ui::UiObject*, const ui::Event*) { onEnterCode(); });
  declareAction("onSendBatch:", [this](ui::UiObject*, const ui::Event*) { onSendBatch(); });
  // Gives up the focus of the view that sent the action; a sender that is not a view is ignored.
  declareAction("textFieldReturn:", [](ui::UiObject* sender, const ui::Event*) {
    if (auto* field = dynamic_cast<ui::View*>(sender)) field->resignFirstResponder();
  });
}

CaptureViewController::CaptureViewController() : CaptureViewController(WebClient::getInstance()) {}

// The outlets are dereferenced here without a check, so they must be connected before this runs.
// useCode is also settled here, and processCode relies on it.
void CaptureViewController::viewDidLoad() {
  const struct {
    ui::Button& button;
    const char* key;
  } titles[] = {{*reject, "REJECT"},
                {*takeAnotherPhoto, "TAKE_ANOTHER_PHOTO"},
                {*enterCodeButton, "ENTER_CODE"},
                {*sendBatch, "SEND_BATCH"}};
  for (const auto& title : titles) {
    title.button.setTitle(translate(title.key));
    title.button.label().setTextAlignment(ui::TextAlignment::kCenter);
  }
  comments->setPlaceholder(translate("COMMENTS_PLACEHOLDER"));
  comments->setText(sharedComments);
  useCode = client.getEmailServer() == kCodeServer;
  enterCodeButton->setHidden(!useCode);
}

void CaptureViewController::viewWillAppear(bool) { image->setImage(ui::Image::fromEncoded(imageData)); }

bool CaptureViewController::processCode() {
  if (!useCode) return true;
  const std::string code = CodeViewController::getCode();
  const int32_t type = CodeViewController::getCodeType();
  // Only a code typed in, or a type not yet chosen, is checked; other types pass with the code as
  // it stands.
  if ((type == PatientCode::kNotChosen || type == PatientCode::kEntered) && !isValidPatientCode(code)) {
    showErrorAlert("CODE_INVALID", "CLOSE");
    return false;
  }
  client.setEmailCode(code);
  client.setEmailCodeType(type);
  return true;
}

// The photo is not stored, but the comments are carried over to the next capture screen.
void CaptureViewController::onReject() {
  sharedComments = comments->text();
  finish(std::nullopt);
}

// The code is checked before the photo is stored, so an invalid one adds nothing to the batch.
bool CaptureViewController::keepPhoto() {
  if (!processCode()) return false;
  // A photo that could not be stored must not be reported as kept: the user still has it on the screen.
  if (!client.addPhotoToCurrentBatch(imageData)) {
    ZENLOG(ZEN_LOG_ERROR, "Unable to add the photo to the current batch");
    return false;
  }
  return true;
}

void CaptureViewController::onTakeAnotherPhoto() {
  if (!keepPhoto()) return;
  sharedComments = comments->text();
  client.addTypeTextFileToCurrentBatch();
  finish(std::nullopt);
}

// The comments go into the batch before the shared copy is cleared. The code can be reset because
// keepPhoto has already passed it to the client; without both resets the next batch would start
// with this one's comments and code.
void CaptureViewController::onSendBatch() {
  if (!keepPhoto()) return;
  client.addCommentsToCurrentBatch(comments->text());
  client.addTypeTextFileToCurrentBatch();
  sharedComments.clear();
  CodeViewController::resetCode();
  finish(client.currentBatch());
}

// Nothing is handed back by the code screen: processCode reads the code from CodeViewController's
// static functions later.
void CaptureViewController::onEnterCode() {
  auto code = std::make_shared<CodeViewController>();
  code->setModalTransitionStyle(ui::ModalTransitionStyle::kCrossDissolve);
  present(code, true);
}

void CaptureViewController::finish(const std::optional<std::string>& batch) {
  // The listener dismisses this screen and may drop the last other reference to it, so this one
  // keeps the object alive until the call returns.
  auto keep = shared_from_this();
  if (auto listener = delegate.lock()) listener->captureViewControllerDidFinish(*this, batch);
}
