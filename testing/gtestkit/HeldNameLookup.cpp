/*
 * Blocks lookup threads inside the nameLookup seam on a condition variable until release sets a
 * flag.
 */
#include "HeldNameLookup.h"

namespace testing_support {

HeldNameLookup::HeldNameLookup()
    : state(std::make_shared<State>()),
      // The lookup's thread may outlive the test: it holds the state, not this object.
      setting(nameLookup, [state = state] {
        std::unique_lock<std::mutex> guard(state->lock);
        ++state->held;
        state->changed.notify_all();
        // Waiting gives up the lock, so other lookups, waitForHeld and release can take it. Once
        // released is set, later lookups pass straight through.
        state->changed.wait(guard, [&] { return state->released; });
      }) {}

HeldNameLookup::~HeldNameLookup() { release(); }

bool HeldNameLookup::waitForHeld(size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> guard(state->lock);
  // The count never falls, so lookups already let go still count.
  return state->changed.wait_for(guard, timeout, [&] { return state->held >= count; });
}

void HeldNameLookup::release() {
  std::lock_guard<std::mutex> guard(state->lock);
  state->released = true;
  state->changed.notify_all();
}

}  // namespace testing_support
