#pragma once

#include "Button.h"
#include "ImageView.h"
#include "TextField.h"
#include "ViewController.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CaptureViewController;
class WebClient;

// Hears how the capture screen ended; it keeps the batch as the next one to send and dismisses the screen.
class CaptureViewControllerDelegate {
 public:
  virtual ~CaptureViewControllerDelegate() = default;
  // The batch to send, or none when nothing is to be sent yet.
  virtual void captureViewControllerDidFinish(CaptureViewController& capture,
                                              const std::optional<std::string>& batch) = 0;
};

// Shows a photo taken offline: the user rejects it, keeps it and takes another, or keeps it and sends the photos
// collected so far as one batch, with comments and, for the server that asks for it, a patient code.
class CaptureViewController : public ui::ViewController {
 public:
  // The server whose batches carry a patient code.
  static constexpr const char* kCodeServer = "brevalo";

  // The batches go to that web-service client.
  explicit CaptureViewController(WebClient& client);
  CaptureViewController();

  // The comments carried from one capture screen to the next until a batch is sent.
  static const std::string& pendingComments() { return sharedComments; }

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;

  void onReject();
  void onTakeAnotherPhoto();
  void onEnterCode();
  void onSendBatch();
  // Whether the photo may go on: without a code to ask for always, else when the code chosen is usable, which
  // the client then carries with the batch.
  bool processCode();

  std::weak_ptr<CaptureViewControllerDelegate> delegate;
  // The encoded photo under review.
  std::vector<uint8_t> imageData;
  bool useCode = false;

  std::shared_ptr<ui::ImageView> image;
  std::shared_ptr<ui::Button> reject;
  std::shared_ptr<ui::Button> takeAnotherPhoto;
  std::shared_ptr<ui::Button> enterCodeButton;
  std::shared_ptr<ui::Button> sendBatch;
  std::shared_ptr<ui::TextField> comments;

 private:
  // Checks the code and stores the photo in the current batch; false leaves the screen as it is.
  bool keepPhoto();
  void finish(const std::optional<std::string>& batch);

  static std::string sharedComments;

  WebClient& client;
};
