#pragma once

#include "CUnknown.h"
#include "IEnumParticipants.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// A snapshot of the participant table, in name order. It belongs to one caller on one thread: neither its count
// nor its position is guarded.
class CEnumParticipants : public IEnumParticipants, public CUnknown {
 public:
  static constexpr int32_t kAbsent = 0;
  static constexpr int32_t kPresent = 1;
  static constexpr int32_t kTalking = 3;
  static constexpr int32_t kMuted = 5;

  using Entry = std::pair<std::string, int32_t>;
  // Starts with the one reference its maker hands out.
  explicit CEnumParticipants(std::vector<Entry> entries);

  // Hands out no interface.
  ResultCode QueryInterface(const Guid& interfaceId, void** object) override;
  int32_t AddRef() override;
  // Deletes the enumerator when the count reaches 0.
  int32_t Release() override;
  ResultCode GetCount(uint8_t* count) override;
  ResultCode Next(char* name, size_t capacity, int32_t* state) override;
  ResultCode Reset() override;

  // Changes nothing.
  int32_t NonDelegatingAddRef() override;
  // Deletes the enumerator whatever its count.
  int32_t NonDelegatingRelease() override;

 private:
  ~CEnumParticipants() override = default;

  std::vector<Entry> m_entries;
  size_t m_position = 0;
};
