/*
 * Moves datagrams between two UDP sockets and logs them in one shared list, which the query
 * methods scan. Nothing runs by itself: the caller must call forward, which drains A's side, then
 * B's, through pass.
 */
#include "DroppingRelay.h"

#include "DatagramPreamble.h"

#include <algorithm>
#include <optional>

namespace testing_support {

size_t DroppingRelay::forward() {
  size_t taken = 0;
  // Dropped datagrams count too, so the result can exceed what was sent on.
  for (; std::optional<Datagram> datagram = facingA.take(); ++taken) pass(true, datagram->bytes);
  for (; std::optional<Datagram> datagram = facingB.take(); ++taken) pass(false, datagram->bytes);
  return taken;
}

std::vector<DroppingRelay::Bytes> DroppingRelay::preamblesFrom(bool fromA) const {
  std::vector<Bytes> found;
  for (const Seen& datagram : seen)
    if (datagram.fromA == fromA && isPreamble(datagram.bytes)) found.push_back(datagram.bytes);
  return found;
}

size_t DroppingRelay::droppedFrom(bool fromA) const {
  return static_cast<size_t>(std::count_if(
      seen.begin(), seen.end(), [fromA](const Seen& datagram) { return datagram.fromA == fromA && datagram.dropped; }));
}

bool DroppingRelay::sawAnyOf(const std::vector<Bytes>& payloads) const {
  return std::any_of(seen.begin(), seen.end(), [&](const Seen& datagram) {
    return std::any_of(payloads.begin(), payloads.end(), [&](const Bytes& payload) {
      // An empty payload matches at the first byte, so it counts as found in every non-empty
      // datagram.
      return std::search(datagram.bytes.begin(), datagram.bytes.end(), payload.begin(), payload.end()) !=
             datagram.bytes.end();
    });
  });
}

void DroppingRelay::pass(bool fromA, const Bytes& bytes) {
  const bool dropped = drop && drop(fromA, bytes);
  // Recorded before the early return, so dropped datagrams still show in the queries.
  seen.push_back({fromA, bytes, dropped});
  if (dropped) return;
  if (fromA) {
    facingB.sendTo(bPort, bytes);
  } else {
    facingA.sendTo(aPort, bytes);
  }
}

}  // namespace testing_support
