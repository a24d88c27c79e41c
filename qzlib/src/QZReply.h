#pragma once

#include "QZValueList.h"
#include "ZenMessage.h"

#include <cstdint>
#include <memory>

// A reply frame as its caller reads it: the status, the echoed call code and the typed result list. A root
// that cannot be read counts as a list without items.
class QZReply {
 public:
  // A frame of kind 1, as QZSystem::SendCall answers it.
  explicit QZReply(std::unique_ptr<ZenMessage> frame);

  uint8_t getStatus() const { return status; }
  uint8_t getEcho() const { return echo; }
  const QZValueList& getItems() const { return items; }
  // Echoes the code with status 0.
  bool isSuccessOf(uint8_t code) const { return echo == code && status == 0; }

 private:
  std::unique_ptr<ZenMessage> frame;
  uint8_t status = 0;
  uint8_t echo = 0;
  std::shared_ptr<ZenCollection> root;
  QZValueList items;
};
