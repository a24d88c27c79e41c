#pragma once

#include "VisioContact.h"

// What the screen bridge asks of the main screen. Every call but setContact runs on the main thread.
class IMainScreen {
 public:
  virtual ~IMainScreen() = default;

  virtual void initialized() = 0;
  virtual void onConnected() = 0;
  virtual void onConnectError() = 0;
  virtual void onJoined() = 0;
  virtual void onShouldJoin() = 0;
  virtual void onCalled() = 0;
  virtual void onUncalled() = 0;
  virtual void hideCamera() = 0;
  virtual void sendCurrentBatch() = 0;
  virtual void disconnected() = 0;
  // Called on the messages thread, before onCalled; the screen keeps its own copy.
  virtual void setContact(const VisioContact& contact) = 0;
};
