/*
 * Keeps a locked list of the cancellations of running openings, so that another thread can end
 * them together.
 */
#include "ZenOpenings.h"

#include <algorithm>

ZenOpenings::Registration::Registration(ZenOpenings& openings, ZenCancellation& cancellation)
    : openings(openings), cancellation(cancellation) {
  std::lock_guard<std::mutex> guard(openings.lock);
  openings.cancellations.push_back(&cancellation);
  // Read under the lock that cutForGood holds, so an opening is either in its list or sees the
  // flag here.
  if (openings.cutForever) cancellation.cancel();
}

ZenOpenings::Registration::~Registration() {
  std::lock_guard<std::mutex> guard(openings.lock);
  // Waits for a cut under way, whose loop may still use this pointer.
  std::erase(openings.cancellations, &cancellation);
}

void ZenOpenings::cutAll() {
  std::lock_guard<std::mutex> guard(lock);
  for (ZenCancellation* cancellation : cancellations) cancellation->cancel();
}

void ZenOpenings::cutForGood() {
  std::lock_guard<std::mutex> guard(lock);
  cutForever = true;
  for (ZenCancellation* cancellation : cancellations) cancellation->cancel();
}
