#pragma once

#include "FuzzSupport.h"
#include "Serializer.h"

#include <cstdint>
#include <string>
#include <vector>

// A medium read as a script of its own: an operation byte, then what that operation reads, and so on until a
// read fails. The serializer targets run it over a file and over a control datagram.
namespace serializer_script {

enum class Operation : uint8_t { UChar, Char, Bool, U16, U32, I32, U64, Float, String, Skip, Rewind, Message, Count };

// A value read; floats are kept as their bits. A control message (read whole by the message registry) is its
// type id and its body as it writes itself, empty for an id no class has.
struct Value {
  Operation operation;
  uint64_t number;
  std::string text;

  bool operator==(const Value&) const = default;
};

// Rewinds and skips can loop: the script stops after this many operations.
constexpr size_t kMaxOperations = 128;

// The values read, in order, up to the read that failed (SerializerException).
std::vector<Value> read(Serializer& medium);

// The values with their operation bytes, so that read gives them back; moves and rewinds are not replayed.
void write(Serializer& medium, const std::vector<Value>& values);

// Seeds for the medium: scripts of every operation, long strings, moves and rewinds.
std::vector<fuzz_support::Seed> seedScripts();

}  // namespace serializer_script
