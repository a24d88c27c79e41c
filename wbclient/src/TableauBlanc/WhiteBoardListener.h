#pragma once

#include <string>

class CWhiteBoardMessage;

namespace whiteboard {

// A document as its connection's dispatcher sees it.
class WhiteBoardListener {
 public:
  virtual ~WhiteBoardListener() = default;

  virtual std::string getName() const = 0;
  virtual void setName(const std::string& name) = 0;
  // The connection closed.
  virtual void onSocketClosed() = 0;
  // Applies a message received for the document; 1 when it took effect, 0 when not.
  virtual int apply(CWhiteBoardMessage& message) = 0;
};

}  // namespace whiteboard
