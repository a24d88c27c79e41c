#pragma once

#include "ZenCancellation.h"

#include <mutex>
#include <vector>

// The openings under way (name lookups, connects, handshakes) that a stop or a quit must end at once. Each opening
// registers its cancellation for as long as it runs; cutting cancels every one registered. Every member is safe to
// call from any thread.
class ZenOpenings {
 public:
  // Keeps a cancellation registered while it lives. On a list cut for good, it is cancelled as it registers, so an
  // opening that begins after the quit ends at once.
  class Registration {
   public:
    Registration(ZenOpenings& openings, ZenCancellation& cancellation);
    ~Registration();
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

   private:
    ZenOpenings& openings;
    ZenCancellation& cancellation;
  };

  ZenOpenings() = default;
  ZenOpenings(const ZenOpenings&) = delete;
  ZenOpenings& operator=(const ZenOpenings&) = delete;

  // Cancels the openings registered now; later ones run.
  void cutAll();
  // Cancels the openings registered now and every one registered later.
  void cutForGood();

 private:
  std::mutex lock;
  std::vector<ZenCancellation*> cancellations;
  bool cutForever = false;
};
