#pragma once

#include "ZenInputStream.h"
#include "ZenSocketErrorTable.h"
#include "ZenSocketException.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>

namespace testing_support {

// The bytes of a session server as the input of a connection, handed out in the pieces given: a read yields
// at most the rest of the current piece, and an empty piece is a read that yields nothing (a TLS record
// without application data). Once the pieces are used up the input has ended: reads throw 10002.
class FakeSessionInput : public ZenInputStream {
 public:
  void add(std::string piece) { pieces.push_back(std::move(piece)); }
  bool empty() const { return pieces.empty(); }

  int available() override { return pieces.empty() ? 0 : static_cast<int>(pieces.front().size()); }
  bool waitReadable(int, int) override { return true; }
  void close() override { pieces.clear(); }
  int read(void* buffer, int size) override {
    if (pieces.empty()) throw ZenSocketException(ZENECLOSED);
    std::string& piece = pieces.front();
    const size_t count = std::min(piece.size(), static_cast<size_t>(std::max(size, 0)));
    std::memcpy(buffer, piece.data(), count);
    piece.erase(0, count);
    if (piece.empty()) pieces.pop_front();
    return static_cast<int>(count);
  }

 private:
  std::deque<std::string> pieces;
};

}  // namespace testing_support
