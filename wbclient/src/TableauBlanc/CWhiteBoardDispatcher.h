#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

class CMessage;
class CWhiteBoardDoc;

namespace whiteboard {

class ParticipantListener;

// Which receivers a dispatch reaches: one document by whiteboard id (or all with -1), and what happened.
struct DispatchKey {
  static constexpr int32_t kAllWhiteboards = -1;
  static constexpr int32_t kSocketClosed = 0;        // no message
  static constexpr int32_t kWhiteBoardMessage = 1;   // a CWhiteBoardMessage for one document
  static constexpr int32_t kParticipantMessage = 3;  // a CParticipantMessage for every participant listener

  int32_t whiteboardId;
  int32_t kind;
};

// Routes what a connection receives: whiteboard messages to the document registered under their whiteboard id,
// participant messages to every participant listener, the closing to all of them.
//
// The tables are changed from the caller's thread and from inside a dispatch, so one recursive lock guards them
// and is held through each dispatch: a listener may add or remove entries (itself included) while it is called,
// and an entry removed during a dispatch is not called after its removal. A listener must therefore never wait,
// while it is called, for a thread that may be calling into this dispatcher.
//
// Documents belong to the dispatcher they last registered with, also after they leave its table; its destruction
// deletes them, and the participant listeners that are not persistent. A document deleted by other code leaves
// the dispatcher's table and keeping as it is destroyed.
class CWhiteBoardDispatcher {
 public:
  CWhiteBoardDispatcher();
  virtual ~CWhiteBoardDispatcher();

  CWhiteBoardDispatcher(const CWhiteBoardDispatcher&) = delete;
  CWhiteBoardDispatcher& operator=(const CWhiteBoardDispatcher&) = delete;

  // Registers the document under its current whiteboard id, displacing from the table (not deleting) a document
  // registered there before. A document owned by another dispatcher leaves that one for this.
  void addListener(CWhiteBoardDoc* document);
  // Empties the entry under the document's current whiteboard id, whichever document it holds.
  void removeListener(CWhiteBoardDoc* document);
  CWhiteBoardDoc* findListener(uint32_t whiteboardId) const;
  // A copy of the table, in ascending whiteboard id.
  std::map<uint32_t, CWhiteBoardDoc*> getListeners() const;

  // Appends the listener; one added twice is called twice.
  void addParticipantListener(ParticipantListener* listener);
  // Removes every entry of the listener.
  void removeParticipantListener(ParticipantListener* listener);

  // A message that is not of the kind's class reaches nobody.
  void dispatch(DispatchKey key, CMessage* message);

 private:
  friend class ::CWhiteBoardDoc;

  struct ParticipantEntry {
    uint64_t serial;  // tells a later entry of the same listener from one removed during a dispatch
    ParticipantListener* listener;
  };

  // The document moves to another dispatcher, or is being destroyed: it leaves this one's table and property.
  void disown(CWhiteBoardDoc* document);
  bool isDocumentRegistered(uint32_t whiteboardId, const CWhiteBoardDoc* document) const;
  bool isParticipantRegistered(uint64_t serial) const;
  void dispatchToParticipants(CMessage* message);

  mutable std::recursive_mutex m_mutex;
  std::map<uint32_t, CWhiteBoardDoc*> m_documents;
  std::vector<CWhiteBoardDoc*> m_ownedDocuments;
  std::vector<ParticipantEntry> m_participantListeners;
  uint64_t m_nextSerial = 0;
};

}  // namespace whiteboard
