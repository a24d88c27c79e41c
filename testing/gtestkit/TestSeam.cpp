/*
 * Keeps one replaceable action per seam, which the global hook functions at the end run.
 */
#include "TestSeam.h"

#include <utility>

namespace testing_support {

TestSeam whiteboardRequestQueued;
TestSeam galleryLoadStep;
TestSeam nameLookup;

TestSeam::Setting::Setting(TestSeam& seam, std::function<void()> action) : seam(seam) {
  std::lock_guard<std::mutex> guard(seam.lock);
  seam.action = std::move(action);
}

TestSeam::Setting::~Setting() {
  std::lock_guard<std::mutex> guard(seam.lock);
  seam.action = nullptr;
}

void TestSeam::call() {
  std::function<void()> current;
  {
    std::lock_guard<std::mutex> guard(lock);
    // Copied so that it runs unlocked: an action that blocks cannot stall a Setting's destructor.
    // The copy may outlive its Setting, so it must own what it uses.
    current = action;
  }
  if (current) current();
}

}  // namespace testing_support

void whiteboardRequestQueuedForTesting() { testing_support::whiteboardRequestQueued.call(); }

void galleryLoadStepForTesting() { testing_support::galleryLoadStep.call(); }

void zenNameLookupForTesting() { testing_support::nameLookup.call(); }
