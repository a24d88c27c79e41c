/*
 * Walks a fixed list of names and states with a single cursor. Next advances it, Reset rewinds it,
 * and GetCount ignores it.
 */
#include "CEnumParticipants.h"

#include "CopyText.h"

CEnumParticipants::CEnumParticipants(std::vector<Entry> entries) : m_entries(std::move(entries)) {}

ResultCode CEnumParticipants::QueryInterface(const Guid& /*interfaceId*/, void** object) {
  if (object) *object = nullptr;
  return S_OK;
}

int32_t CEnumParticipants::AddRef() { return ++m_referenceCount; }

// The count is copied first, since the member is gone after the delete.
int32_t CEnumParticipants::Release() {
  const int32_t count = --m_referenceCount;
  if (count == 0) delete this;
  return count;
}

ResultCode CEnumParticipants::GetCount(uint8_t* count) {
  if (count) *count = static_cast<uint8_t>(m_entries.size());
  return S_OK;
}

ResultCode CEnumParticipants::Next(char* name, size_t capacity, int32_t* state) {
  // At the end, name and state stay untouched and the cursor does not move, so further calls
  // answer S_FALSE until Reset.
  if (m_position >= m_entries.size()) return S_FALSE;
  const Entry& entry = m_entries[m_position++];
  copyText(entry.first, name, capacity);
  if (state) *state = entry.second;
  return S_OK;
}

ResultCode CEnumParticipants::Reset() {
  m_position = 0;
  return S_OK;
}

int32_t CEnumParticipants::NonDelegatingAddRef() { return 0; }

int32_t CEnumParticipants::NonDelegatingRelease() {
  delete this;
  return 0;
}
