#pragma once

class CParticipantMessage;

namespace whiteboard {

// Hears the participant messages of one connection and its closing.
class ParticipantListener {
 public:
  virtual ~ParticipantListener() = default;

  virtual void onParticipantMessage(CParticipantMessage& message) = 0;
  virtual void onSocketClosed() = 0;
  // True: the dispatcher that holds the listener leaves it alive when it is destroyed.
  virtual bool isPersistent() const = 0;
};

}  // namespace whiteboard
