#pragma once

#include "ICameraScreen.h"
#include "ViewController.h"

#include <atomic>
#include <memory>

class InCallScreen;

// Told when the user leaves the in-call screen, and when it has a finished offline batch to send.
class CameraViewControllerDelegate {
 public:
  virtual ~CameraViewControllerDelegate() = default;

  virtual void cameraViewControllerDidFinish(InCallScreen& screen) = 0;
  virtual void sendCurrentBatch() = 0;
};

// What the main screen asks of the in-call screen besides what the bridge asks: its controller to present and
// dismiss, its delegate, and the hang-up's stops.
class InCallScreen : public ICameraScreen {
 public:
  virtual std::shared_ptr<ui::ViewController> controller() = 0;
  virtual void setDelegate(std::weak_ptr<CameraViewControllerDelegate> delegate) = 0;
  virtual void stopVideo() = 0;
  virtual void stopAudio() = 0;

  // Offline: the next in-call screen takes photos for a batch without a call. Process-wide, any thread.
  static bool offlineMode() { return offline; }
  static void setOfflineMode(bool on) { offline = on; }

 private:
  static inline std::atomic<bool> offline{false};
};
