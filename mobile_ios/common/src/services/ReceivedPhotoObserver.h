#pragma once

#include <cstdint>
#include <span>

// Told of each photo the other side sent through the whiteboard, once it is filed for the gallery. On the thread
// that delivers the conference client's notifications.
class ReceivedPhotoObserver {
 public:
  virtual ~ReceivedPhotoObserver() = default;
  virtual void photoReceived(std::span<const uint8_t> photo) = 0;
};
