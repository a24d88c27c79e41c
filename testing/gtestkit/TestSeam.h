#pragma once

#include <functional>
#include <mutex>

namespace testing_support {

// A place in a library's work where its test build (visio::<library>_test_seams) calls the test kit, so that a test
// can hold or fail the work there. It calls the action of the setting that lives, if any, on the working thread and
// outside any lock of its own: the action may hold the thread as long as it likes. One setting at a time.
class TestSeam {
 public:
  class Setting {
   public:
    Setting(TestSeam& seam, std::function<void()> action);
    ~Setting();
    Setting(const Setting&) = delete;
    Setting& operator=(const Setting&) = delete;

   private:
    TestSeam& seam;
  };

  void call();

 private:
  std::mutex lock;
  std::function<void()> action;
};

// Right after a whiteboard request that a host answers at once is queued (a join's enter-session, a document's
// attach), on the caller's thread, outside the manager's locks: a test holds the thread there while the host
// answers.
extern TestSeam whiteboardRequestQueued;
// Before each bounded step of a gallery page's load (its start, each chunk read, each row decoded, each page
// rendered), on the loader's thread: a test holds the load there, or makes it fail.
extern TestSeam galleryLoadStep;
// On a bounded name lookup's own thread, before it asks the resolver: a test holds it there as a resolver that
// does not answer would.
extern TestSeam nameLookup;

}  // namespace testing_support

// What the test builds call.
void whiteboardRequestQueuedForTesting();
void galleryLoadStepForTesting();
void zenNameLookupForTesting();
