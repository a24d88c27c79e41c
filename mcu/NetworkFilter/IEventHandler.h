#pragma once

// What the network filter reports about the conference. Called on the filter's threads, some while it holds its
// participants lock: an implementation only records or queues what it receives and calls no filter operation.
class IEventHandler {
 public:
  // Never called by the filter; they keep the places of the interface's first three operations.
  virtual void onEvent1() = 0;
  virtual void onEvent2() = 0;
  virtual void onEvent3() = 0;
  // The server imposed or lifted the mute of our audio.
  virtual void onMuteImposed(bool muted) = 0;
  // The participant table may have changed.
  virtual void onParticipantsChanged() = 0;

 protected:
  // The filter never owns a handler.
  ~IEventHandler() = default;
};
