#pragma once

#include <stdexcept>

namespace ui {

// A user-interface call made off the main loop's thread. The platform forbids it; here it is caught at once.
class WrongThreadError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// Throws WrongThreadError, naming the operation, unless the calling thread is the main loop's.
void requireMainThread(const char* operation);

}  // namespace ui
