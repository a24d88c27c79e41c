/*
 * Writes and reads a list of strings behind a one-byte count, and turns down an impossible count
 * before any memory is spent on it.
 */
#include "MCUNameList.h"

#include "Serializer.h"
#include "ZenHelpers.h"

#include <cstdint>

namespace {

constexpr size_t kMaxNames = UINT8_MAX;
// Every name takes at least its u32 byte count.
constexpr uint64_t kMinNameBytes = 4;

}  // namespace

void writeNameList(Serializer& serializer, const MCUNameList& names) {
  if (names.size() > kMaxNames)
    throw SerializerException(formatString("A list of %zu names exceeds the maximum of %zu", names.size(), kMaxNames));
  serializer.writeUChar(static_cast<uint8_t>(names.size()));
  for (const std::string& name : names) serializer.writeString(name);
}

void readNameList(Serializer& serializer, MCUNameList& names) {
  uint8_t count;
  serializer.readUChar(count);
  const std::optional<uint64_t> remaining = serializer.remainingBytes();
  // Checked before the vector is sized: 200 names need at least 800 bytes, so with 100 left this
  // throws. When the remainder is unknown the check is skipped.
  if (remaining && count * kMinNameBytes > *remaining)
    throw SerializerException(formatString("A list of %u names exceeds the %llu bytes that remain", count,
                                           static_cast<unsigned long long>(*remaining)));
  // Filled aside and swapped in last, so that a throw midway leaves names untouched.
  MCUNameList read(count);
  for (std::string& name : read) serializer.readString(name);
  names.swap(read);
}
