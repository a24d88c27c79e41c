#pragma once

#include "Button.h"

#include <cstdint>

// The in-call screen's photo button: a waiting state of its own selects the "full" camera images.
class PhotoButton : public ui::Button {
 public:
  // The application-reserved state bit shown while waiting.
  static constexpr uint64_t kWaitingState = 0x10000;

  using Button::Button;

  // Makes "PhotoButton" a kind that screen layouts can name.
  static void registerLayoutKind();

  bool waiting() const { return isWaiting; }
  void setWaiting(bool value);

  uint64_t state() const override { return Button::state() | customState; }
  // Sets the camera image of each state.
  void awakeFromLayout() override;

 private:
  bool isWaiting = false;
  uint64_t customState = 0;
};
