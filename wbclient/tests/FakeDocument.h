/*
 * Provides a journal and two fakes that log calls and destruction as short lines such as "closed
 * doc2". The fakes share one journal by reference, so the order of its lines is the order of
 * events across all of them. Each logged call writes its line first and only then runs its hook,
 * so whatever the hook causes appears after it.
 */
#pragma once

#include "CListeObjet.h"
#include "CWhiteBoardDoc.h"
#include "CWhiteBoardMessage.h"
#include "ParticipantListener.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// Stand-ins for documents and participant listeners that write what happens to them into a shared journal,
// their destruction included. A hook lets a test act from inside a call.
namespace wb_test {

using Lines = std::vector<std::string>;

// Written by the reading thread, read by the test's.
class Journal {
 public:
  void push_back(std::string line) {
    std::lock_guard guard(lock);
    entries.push_back(std::move(line));
  }
  // Returns a copy because a reference would be read after the lock is released.
  Lines lines() const {
    std::lock_guard guard(lock);
    return entries;
  }
  // Copying out and emptying happen under one lock, so a line added by another thread lands either
  // in this result or in the next one.
  Lines take() {
    std::lock_guard guard(lock);
    return std::exchange(entries, {});
  }

 private:
  mutable std::mutex lock;
  Lines entries;
};

class FakeDocument : public CWhiteBoardDoc {
 public:
  FakeDocument(Journal& journal, uint32_t whiteboardId, std::string name)
      : journal(journal), whiteboardId(whiteboardId), name(std::move(name)) {}
  ~FakeDocument() override { journal.push_back("delete " + name); }

  std::function<void()> onClosedHook;

  // Changes only the number this object reports. A dispatcher that already lists the document is
  // not told.
  void setWhiteboardId(uint32_t id) { whiteboardId = id; }

  std::string getName() const override { return name; }
  void setName(const std::string& newName) override { name = newName; }
  void onSocketClosed() override {
    journal.push_back("closed " + name);
    // Calling an empty std::function throws, so an unset hook is skipped.
    if (onClosedHook) onClosedHook();
  }
  // Logs the message's id and reports success without touching the object lists.
  int apply(CWhiteBoardMessage& message) override {
    journal.push_back("apply " + name + " " + std::to_string(message.getId()));
    return 1;
  }
  uint32_t getWhiteboardId() const override { return whiteboardId; }
  int attach(const std::shared_ptr<whiteboard::AbstractWhiteBoardSocket>&) override { return 0; }
  int detach() override { return 1; }
  void bindSocket(const std::shared_ptr<whiteboard::AbstractWhiteBoardSocket>&, uint32_t) override {}
  void unbindSocket() override {}
  bool isConnected() const override { return false; }
  // Nothing is sent, but one reference is dropped, so callers must hand over a reference of their
  // own.
  void send(CMessage* message) override { message->release(); }
  std::shared_ptr<whiteboard::AbstractWhiteBoardSocket> getSocket() const override { return nullptr; }
  CListeObjet& getObjects() override { return objects; }
  CListeObjet& getSecondaryObjects() override { return secondaryObjects; }
  WhiteBoardMessageListener* getMessageListener() const override { return nullptr; }

 private:
  // Must outlive the document, whose destructor writes to it.
  Journal& journal;
  uint32_t whiteboardId;
  std::string name;
  CListeObjet objects;
  CListeObjet secondaryObjects;
};

class FakeParticipant : public whiteboard::ParticipantListener {
 public:
  FakeParticipant(Journal& journal, std::string name, bool persistent)
      : journal(journal), name(std::move(name)), persistent(persistent) {}
  ~FakeParticipant() override { journal.push_back("delete " + name); }

  // Runs for messages and closes alike. It must not delete this participant, because the function
  // being run is a member of it.
  std::function<void()> hook;

  void onParticipantMessage(CParticipantMessage&) override {
    journal.push_back("message " + name);
    if (hook) hook();
  }
  void onSocketClosed() override {
    journal.push_back("closed " + name);
    if (hook) hook();
  }
  // Tells the dispatcher whether to leave this listener alone when it is destroyed.
  bool isPersistent() const override { return persistent; }

 private:
  Journal& journal;
  std::string name;
  bool persistent;
};

}  // namespace wb_test
