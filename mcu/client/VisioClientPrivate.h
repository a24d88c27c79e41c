#pragma once

#include "VisioContact.h"
#include "VisioMessage.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

class QZReadableProfil;

// The conference client's core object: for now its client message queue, its errors and its contact records.
class VisioClientPrivate {
 public:
  // Appends a message to the client message queue.
  void pushMessage(std::shared_ptr<VisioMessage> message);
  // Removes and returns the oldest message; empty when there is none.
  std::shared_ptr<VisioMessage> popMessage();

  // Raises a client error: queues an error message carrying the text (the table's text when empty) and logs it.
  void printError(uint32_t code, const std::string& text = std::string());

  // Copies the profile's texts into the record: the name as second item, a blank and first item, and the
  // telephony flag from a "twilio=1" or "twilio=true" token of the description.
  static void fillContactFromProfile(const QZReadableProfil& profile, VisioContact& contact);

 private:
  std::mutex messageQueueLock;
  std::deque<std::shared_ptr<VisioMessage>> messageQueue;
};
