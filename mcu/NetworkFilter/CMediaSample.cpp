/*
 * Carries a pointer to someone else's bytes with their size, the length in use and three flags.
 * Setters store what the getters later answer, and flags are kept as result codes: S_OK for set,
 * S_FALSE for clear. Whoever supplies the bytes must keep them alive while the sample is in use.
 */
#include "CMediaSample.h"

namespace {

// Only exactly 1 sets a flag; 2 or -1 clears it.
ResultCode flagOf(int32_t value) { return value == 1 ? S_OK : S_FALSE; }

}  // namespace

CMediaSample::CMediaSample(const char* /*name*/, uint8_t* data, uint32_t size)
    : m_data(data), m_actualLength(size), m_size(size) {}

ResultCode CMediaSample::QueryInterface(const Guid& /*interfaceId*/, void** object) {
  if (object) *object = nullptr;
  return S_OK;
}

int32_t CMediaSample::AddRef() { return ++m_referenceCount; }

// The result comes from a local copy because the object may no longer exist at the return.
int32_t CMediaSample::Release() {
  const int32_t count = --m_referenceCount;
  if (count == 0) delete this;
  return count;
}

ResultCode CMediaSample::GetPointer(uint8_t** data) {
  *data = m_data;
  return S_OK;
}

uint32_t CMediaSample::GetLength() { return m_actualLength; }

ResultCode CMediaSample::SetLength(uint32_t length) {
  m_actualLength = length;
  return S_OK;
}

ResultCode CMediaSample::IsSync() { return m_sync; }

ResultCode CMediaSample::SetSync(int32_t value) {
  m_sync = flagOf(value);
  return S_OK;
}

ResultCode CMediaSample::IsFlag1() { return m_flag1; }

ResultCode CMediaSample::SetFlag1(int32_t value) {
  m_flag1 = flagOf(value);
  return S_OK;
}

ResultCode CMediaSample::IsFlag2() { return m_flag2; }

ResultCode CMediaSample::SetFlag2(int32_t value) {
  m_flag2 = flagOf(value);
  return S_OK;
}

// Times are accepted but not stored.
ResultCode CMediaSample::SetTimes(int64_t* /*start*/, int64_t* /*end*/) { return S_OK; }

uint32_t CMediaSample::GetSize() { return m_size; }

ResultCode CMediaSample::setPointer(uint8_t* data, uint32_t size) {
  m_data = data;
  m_size = size;
  return S_OK;
}
