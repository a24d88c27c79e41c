/*
 * Turns the reader's failed checks into exceptions, with offsets counted from the first byte given
 * to the reader.
 */
#include "ZenFrameReader.h"

#include "ZenHelpers.h"

// Called before the cursor moves, so the offset is where the refused field starts.
void ZenFrameReader::throwShort(size_t count) const {
  throw ZenFrameException(formatString("%zu bytes needed at offset %zu, %zu left", count, position(), getRemaining()));
}

void ZenFrameReader::throwTooMany(size_t count) const {
  throw ZenFrameException(
      formatString("count %zu at offset %zu exceeds the %zu bytes left", count, position(), getRemaining()));
}

void ZenFrameReader::Nesting::throwTooDeep() {
  throw ZenFrameException(formatString("collections nested deeper than %u", kMaxDepth));
}

void ZenFrameReader::throwOverBudget() const {
  throw ZenFrameException(formatString("decoded values at offset %zu would pass the decode budget", position()));
}
