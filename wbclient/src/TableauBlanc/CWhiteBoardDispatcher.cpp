/*
 * Routes incoming messages and socket closures to the documents registered by whiteboard id and to
 * the participant listeners. Ownership is kept apart from routing: a document taken out of the
 * table still belongs to the dispatcher, which deletes it at the end. One mutex guards all of this
 * and stays held during callbacks, and dispatch calls findListener under it, so it has to be
 * recursive. Callbacks may therefore change the registrations, which is why dispatch walks copies
 * and checks each entry again before calling it.
 */
#include "CWhiteBoardDispatcher.h"

#include "CParticipantMessage.h"
#include "CWhiteBoardDoc.h"
#include "CWhiteBoardMessage.h"
#include "ParticipantListener.h"

#include <algorithm>
#include <utility>

namespace whiteboard {

namespace {

template <class T>
bool contains(const std::vector<T*>& items, const T* item) {
  return std::find(items.begin(), items.end(), item) != items.end();
}

}  // namespace

CWhiteBoardDispatcher::CWhiteBoardDispatcher() = default;

CWhiteBoardDispatcher::~CWhiteBoardDispatcher() {
  std::lock_guard lock(m_mutex);
  // Emptied first: a listener deleted below that reaches back into this dispatcher finds nothing.
  const std::map<uint32_t, CWhiteBoardDoc*> documents = std::exchange(m_documents, {});
  const std::vector<CWhiteBoardDoc*> owned = std::exchange(m_ownedDocuments, {});
  const std::vector<ParticipantEntry> participants = std::exchange(m_participantListeners, {});

  // Registered documents in ascending id, then those that left the table; each once.
  std::vector<CWhiteBoardDoc*> toDelete;
  for (const auto& [whiteboardId, document] : documents)
    if (!contains(toDelete, document)) toDelete.push_back(document);
  for (CWhiteBoardDoc* document : owned)
    if (!contains(toDelete, document)) toDelete.push_back(document);
  for (CWhiteBoardDoc* document : toDelete) {
    // Cleared so that nothing running during the deletion can reach this dispatcher through the
    // document.
    document->m_owner = nullptr;
    delete document;
  }

  std::vector<ParticipantListener*> listeners;
  // A listener registered twice has two entries but must be deleted once.
  for (const ParticipantEntry& entry : participants)
    if (!contains(listeners, entry.listener)) listeners.push_back(entry.listener);
  // Persistent listeners are left alone, so whoever made them has to delete them.
  for (ParticipantListener* listener : listeners)
    if (!listener->isPersistent()) delete listener;
}

// Registers the document under its current id and takes ownership, moving it from another
// dispatcher if need be. A document already under that id loses its table entry but stays owned,
// so it is still deleted at the end. The pointer must not be null.
void CWhiteBoardDispatcher::addListener(CWhiteBoardDoc* document) {
  CWhiteBoardDispatcher* previousOwner = document->m_owner;
  // Outside this dispatcher's lock: never two dispatchers' locks at once.
  if (previousOwner && previousOwner != this) previousOwner->disown(document);
  std::lock_guard lock(m_mutex);
  m_documents[document->getWhiteboardId()] = document;
  // False when a document removed earlier is added again; it is still in the owned list and must
  // not enter it twice.
  if (document->m_owner != this) {
    m_ownedDocuments.push_back(document);
    document->m_owner = this;
  }
}

// Ends routing only; the document stays owned and is deleted by the destructor unless another
// dispatcher takes it over.
void CWhiteBoardDispatcher::removeListener(CWhiteBoardDoc* document) {
  std::lock_guard lock(m_mutex);
  m_documents.erase(document->getWhiteboardId());
}

CWhiteBoardDoc* CWhiteBoardDispatcher::findListener(uint32_t whiteboardId) const {
  std::lock_guard lock(m_mutex);
  const auto found = m_documents.find(whiteboardId);
  return found == m_documents.end() ? nullptr : found->second;
}

// Returns a copy, so the caller can walk it without the lock; the documents themselves still
// belong to the dispatcher.
std::map<uint32_t, CWhiteBoardDoc*> CWhiteBoardDispatcher::getListeners() const {
  std::lock_guard lock(m_mutex);
  return m_documents;
}

void CWhiteBoardDispatcher::addParticipantListener(ParticipantListener* listener) {
  std::lock_guard lock(m_mutex);
  // The serial names this registration and not the listener: one removed and added again during a
  // dispatch gets a new serial, so the running dispatch skips it.
  m_participantListeners.push_back({m_nextSerial++, listener});
}

void CWhiteBoardDispatcher::removeParticipantListener(ParticipantListener* listener) {
  std::lock_guard lock(m_mutex);
  std::erase_if(m_participantListeners,
                [listener](const ParticipantEntry& entry) { return entry.listener == listener; });
}

// Participant messages go to the listeners whatever the whiteboard id. With a single id, only that
// document is told, and an unknown id drops the message. With all whiteboards, only a closed
// socket has an effect, reaching documents first and then participants.
void CWhiteBoardDispatcher::dispatch(DispatchKey key, CMessage* message) {
  std::lock_guard lock(m_mutex);
  if (key.kind == DispatchKey::kParticipantMessage) {
    dispatchToParticipants(message);
    return;
  }
  if (key.whiteboardId != DispatchKey::kAllWhiteboards) {
    CWhiteBoardDoc* document = findListener(static_cast<uint32_t>(key.whiteboardId));
    if (!document) return;
    if (key.kind == DispatchKey::kSocketClosed) {
      document->onSocketClosed();
    } else if (key.kind == DispatchKey::kWhiteBoardMessage) {
      // A message of another class, or a null one, fails the cast and is ignored.
      if (auto* whiteBoardMessage = dynamic_cast<CWhiteBoardMessage*>(message)) document->apply(*whiteBoardMessage);
    }
    return;
  }
  if (key.kind != DispatchKey::kSocketClosed) return;

  const std::map<uint32_t, CWhiteBoardDoc*> documents = m_documents;
  for (const auto& [whiteboardId, document] : documents)
    if (isDocumentRegistered(whiteboardId, document)) document->onSocketClosed();
  // Copied only after the documents were told, so listeners they added or removed are taken into
  // account.
  const std::vector<ParticipantEntry> participants = m_participantListeners;
  for (const ParticipantEntry& entry : participants)
    if (isParticipantRegistered(entry.serial)) entry.listener->onSocketClosed();
}

// Expects the lock to be held by dispatch.
void CWhiteBoardDispatcher::dispatchToParticipants(CMessage* message) {
  auto* participantMessage = dynamic_cast<CParticipantMessage*>(message);
  if (!participantMessage) return;
  const std::vector<ParticipantEntry> participants = m_participantListeners;
  for (const ParticipantEntry& entry : participants)
    if (isParticipantRegistered(entry.serial)) entry.listener->onParticipantMessage(*participantMessage);
}

// Gives the document up without deleting it. The table is searched by pointer and not by id, so
// entries under an earlier id go too.
void CWhiteBoardDispatcher::disown(CWhiteBoardDoc* document) {
  std::lock_guard lock(m_mutex);
  std::erase(m_ownedDocuments, document);
  std::erase_if(m_documents, [document](const auto& entry) { return entry.second == document; });
  document->m_owner = nullptr;
}

// Compares the pointer as well as the id, because a callback may have put another document under
// the same id. The pointer is never followed, so the document may already be deleted.
bool CWhiteBoardDispatcher::isDocumentRegistered(uint32_t whiteboardId, const CWhiteBoardDoc* document) const {
  const auto found = m_documents.find(whiteboardId);
  return found != m_documents.end() && found->second == document;
}

bool CWhiteBoardDispatcher::isParticipantRegistered(uint64_t serial) const {
  return std::any_of(m_participantListeners.begin(), m_participantListeners.end(),
                     [serial](const ParticipantEntry& entry) { return entry.serial == serial; });
}

}  // namespace whiteboard
