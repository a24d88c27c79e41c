/*
 * Sets up poppler's global parameters under a once flag, so concurrent callers wait until they are
 * ready.
 */
#include "PopplerGlobals.h"

#include <GlobalParams.h>

#include <mutex>

namespace platform {

void ensurePopplerGlobals() {
  static std::once_flag made;
  std::call_once(made, [] {
    globalParams = std::make_unique<GlobalParams>();
    globalParams->setErrQuiet(true);
  });
}

}  // namespace platform
