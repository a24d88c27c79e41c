#pragma once

#include <cstdint>

// What the screen bridge asks of the in-call screen. Every call but updateVideoPreviews runs on the main thread.
class ICameraScreen {
 public:
  virtual ~ICameraScreen() = default;

  // A fraction from 0 to 1.
  virtual void setProgress(float fraction) = 0;
  virtual void hideProgress(int32_t progress) = 0;
  virtual void takePhoto(uint32_t whiteboardId) = 0;
  virtual void switchFlash() = 0;
  virtual void switchCamera() = 0;
  virtual void updateGallery() = 0;
  // Called on the messages thread.
  virtual void updateVideoPreviews() = 0;
};
