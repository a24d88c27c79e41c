#pragma once

#include "Button.h"

#include <cstdint>
#include <string>

// The main screen's large call button. Whether a call rings, whether the user may call and whether the session
// server connection holds are control state bits of their own, so the image follows from the state table.
class CallButton : public ui::Button {
 public:
  static constexpr uint64_t kCalledState = 0x10000;
  static constexpr uint64_t kCanCallState = 0x20000;
  static constexpr uint64_t kOnlineState = 0x40000;
  // The kind screen layouts name the button by.
  static constexpr const char* kLayoutKind = "CallButton";

  // Makes the kind known to screen layouts; on the main thread.
  static void registerLayoutKind();

  using ui::Button::Button;

  bool isCalled() const { return called; }
  void setCalled(bool value);
  bool canCall() const { return canCallFlag; }
  void setCanCall(bool value);
  bool isOnline() const { return online; }
  void setOnline(bool value);
  uint64_t customState() const { return customBits; }

  uint64_t state() const override { return ui::Button::state() | customBits; }
  // Sets the image of every state of the table.
  void awakeFromLayout() override;

 private:
  // Derives the custom bits from the flags and lays out again only when they change.
  void updateCustomState();

  bool called = false;
  bool canCallFlag = false;
  bool online = false;
  uint64_t customBits = 0;
};
