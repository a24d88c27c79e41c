#pragma once

#include "IMediaSample.h"

#include <cstdint>

// A sample over bytes it does not own. Made with new and a count of 1; Release deletes it when the count reaches
// 0. The count is a plain integer: one thread uses a sample at a time.
class CMediaSample : public IMediaSample {
 public:
  // The name is not kept. The actual length starts at the size.
  CMediaSample(const char* name, uint8_t* data, uint32_t size);
  CMediaSample(const CMediaSample&) = delete;
  CMediaSample& operator=(const CMediaSample&) = delete;

  // Answers S_OK and gives no interface: the out pointer, when given, is set to null.
  ResultCode QueryInterface(const Guid& interfaceId, void** object) override;
  int32_t AddRef() override;
  int32_t Release() override;

  ResultCode GetPointer(uint8_t** data) override;
  uint32_t GetLength() override;
  ResultCode SetLength(uint32_t length) override;
  ResultCode IsSync() override;
  ResultCode SetSync(int32_t value) override;
  ResultCode IsFlag1() override;
  ResultCode SetFlag1(int32_t value) override;
  ResultCode IsFlag2() override;
  ResultCode SetFlag2(int32_t value) override;
  ResultCode SetTimes(int64_t* start, int64_t* end) override;
  uint32_t GetSize() override;

  // Replaces the bytes and the size; the actual length stays.
  ResultCode setPointer(uint8_t* data, uint32_t size);

 protected:
  // Only Release ends a sample.
  ~CMediaSample() override = default;

 private:
  uint8_t* m_data;
  uint32_t m_actualLength;
  uint32_t m_size;
  ResultCode m_sync = S_FALSE;
  int32_t m_referenceCount = 1;
  ResultCode m_flag1 = S_FALSE;
  ResultCode m_flag2 = S_FALSE;
};
