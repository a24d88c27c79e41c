#include "ZenOpenings.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

enum class Cut { kAll, kForGood };

}  // namespace

// A cut reaches the openings registered at the time; one registered later is cut too only after a cut for good, and
// one whose registration ended is out of reach.
TEST(ZenOpenings, ACutReachesTheOpeningsRegisteredAndACutForGoodTheLaterOnesToo) {
  for (const Cut cut : {Cut::kAll, Cut::kForGood}) {
    SCOPED_TRACE(cut == Cut::kAll ? "cut all" : "cut for good");
    ZenOpenings openings;
    ZenCancellation registered;
    ZenCancellation ended;
    ZenCancellation later;
    std::optional<ZenOpenings::Registration> endedRegistration(std::in_place, openings, ended);
    const ZenOpenings::Registration registration(openings, registered);
    endedRegistration.reset();
    if (cut == Cut::kAll) {
      openings.cutAll();
    } else {
      openings.cutForGood();
    }
    const ZenOpenings::Registration laterRegistration(openings, later);
    EXPECT_TRUE(registered.isCancelled());
    EXPECT_FALSE(ended.isCancelled());
    EXPECT_EQ(later.isCancelled(), cut == Cut::kForGood);
  }
}
