/*
 * Exercises a table of five video positions, 0 for the local preview and 1 to 4 for remote
 * participants. Most behaviour is checked from rows of data: a table is dirtied, reset, arranged
 * by the row and then compared on its free position, first active position, remote count and hit
 * tests. Separate tests cover which surfaces a point finds when some are hidden, refusal of
 * positions outside the table, the process-wide instance, and use from three threads at once.
 */
#include "VisioCodec.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <latch>
#include <thread>
#include <vector>

namespace {

// Every flag and name the table answers for, positions 0 to 4.
struct Observed {
  std::vector<std::string> names;
  std::vector<bool> active, fullscreen, visible, manualFullscreen;
  // Compares the five vectors member by member. Rectangles and ratios are not held here, so a test
  // that cares about them must probe the table itself.
  bool operator==(const Observed&) const = default;
};

// Reads through one getter at a time, so the result is a consistent picture as long as no other
// thread writes to the table meanwhile.
Observed observe(const VisioCodec& table) {
  Observed seen;
  for (int32_t pos = 0; pos < VisioCodec::kPositionCount; ++pos) {
    seen.names.push_back(table.getName(pos));
    seen.active.push_back(table.isActive(pos));
    seen.fullscreen.push_back(table.isFullscreen(pos));
    seen.visible.push_back(table.isVisible(pos));
    seen.manualFullscreen.push_back(table.isManualFullscreen(pos));
  }
  return seen;
}

struct Point {
  // Coordinates span the whole int32_t range. A rectangle at INT_MAX - 10 with width 100 has its
  // far edge past INT_MAX, so the sum of x and width does not fit 32 bits.
  int32_t x, y;
  // Position that getPositionAt must return, or -1 when no rectangle holds the point.
  int32_t expected;
};

struct TableCase {
  const char* name;
  // Runs after the reset, so each case starts from the same empty table.
  std::function<void(VisioCodec&)> arrange;
  // Lowest inactive position from 1 to 4, or -1 once all four are active.
  int32_t freePosition;
  int32_t firstActive;
  int32_t remoteCount;
  std::vector<Point> hits;
  // Optional: a nullptr in the row makes an empty function, which the test loop skips.
  std::function<void(const VisioCodec&)> check;
};

const std::vector<TableCase> kCases = {
    {"after a reset every rectangle is empty",
     [](VisioCodec&) {},
     1,
     -1,
     0,
     {{0, 0, -1}, {-1, -1, -1}, {100, 100, -1}, {INT_MIN, INT_MAX, -1}},
     [](const VisioCodec& table) {
       for (int32_t pos = 0; pos < VisioCodec::kPositionCount; ++pos) {
         EXPECT_EQ(table.getName(pos), "");
         EXPECT_FALSE(table.isActive(pos) || table.isFullscreen(pos) || table.isManualFullscreen(pos));
         // Visible is the one flag that is true after a reset.
         EXPECT_TRUE(table.isVisible(pos));
       }
       // All five names are empty here, and the search runs in position order, so the empty name
       // is found at 0.
       EXPECT_EQ(table.getPosition(""), 0);
     }},
    {"all four remote positions active",
     [](VisioCodec& table) {
       for (int32_t pos = 1; pos <= 4; ++pos) table.setActive(pos, true);
     },
     -1,
     1,
     4,
     {},
     nullptr},
    {"position 0 is counted nowhere",
     [](VisioCodec& table) { table.setActive(0, true); },
     1,
     -1,
     0,
     {},
     [](const VisioCodec& table) { EXPECT_TRUE(table.isActive(0)); }},
    {"the first inactive and first active remote positions",
     [](VisioCodec& table) {
       table.setActive(1, true);
       table.setActive(3, true);
     },
     2,
     1,
     2,
     {},
     nullptr},
    {"overlapping rectangles: the lower position wins",
     [](VisioCodec& table) {
       // Position 3 is laid out first, so a win for 1 cannot come from the order of the calls. The
       // squares span 0 to 99 and 50 to 149: (60, 60) lies in both and gives 1, while 150 = 50 +
       // 100 is already outside.
       table.setRect(3, 0, 0, 100, 100);
       table.setRect(1, 50, 50, 100, 100);
     },
     1,
     -1,
     0,
     {{60, 60, 1}, {10, 10, 3}, {149, 149, 1}, {150, 150, -1}},
     nullptr},
    {"a rectangle holds (x, y) but not (x + width, y) nor (x, y + height)",
     [](VisioCodec& table) { table.setRect(2, 10, 20, 30, 40); },
     1,
     -1,
     0,
     {{10, 20, 2}, {39, 59, 2}, {40, 20, -1}, {10, 60, -1}, {9, 20, -1}, {10, 19, -1}},
     nullptr},
    {"a rectangle at the end of the int range keeps its far edge",
     [](VisioCodec& table) { table.setRect(4, INT_MAX - 10, INT_MAX - 10, 100, 100); },
     1,
     -1,
     0,
     {{INT_MAX - 1, INT_MAX - 1, 4}, {INT_MAX - 11, INT_MAX - 1, -1}},
     nullptr},
    {"the user's full-size choice is exclusive",
     [](VisioCodec& table) {
       table.setManualFullscreen(4, true);
       // Choosing 2 must take the choice away from 4.
       table.setManualFullscreen(2, true);
     },
     1,
     -1,
     0,
     {},
     [](const VisioCodec& table) {
       for (int32_t pos = 0; pos < VisioCodec::kPositionCount; ++pos)
         EXPECT_EQ(table.isManualFullscreen(pos), pos == 2) << pos;
     }},
    {"false clears the full-size choice of every position",
     [](VisioCodec& table) {
       table.setManualFullscreen(2, true);
       // The choice stands on 2 but false is passed for 3: the position given does not limit what
       // is cleared.
       table.setManualFullscreen(3, false);
     },
     1,
     -1,
     0,
     {},
     [](const VisioCodec& table) {
       for (int32_t pos = 0; pos < VisioCodec::kPositionCount; ++pos) EXPECT_FALSE(table.isManualFullscreen(pos));
     }},
    {"names are found in position order, byte for byte",
     [](VisioCodec& table) {
       for (int32_t pos = 0; pos < VisioCodec::kPositionCount; ++pos) table.setName(pos, "user" + std::to_string(pos));
       // Positions 2 and 4 now share a name, and the lookup must return the lower one.
       table.setName(4, "user2");
     },
     1,
     -1,
     0,
     {},
     [](const VisioCodec& table) {
       EXPECT_EQ(table.getPosition("user2"), 2);
       EXPECT_EQ(table.getPosition("USER2"), -1);
       // Every position has a name by now, so the empty name matches none.
       EXPECT_EQ(table.getPosition(""), -1);
       EXPECT_EQ(table.getName(3), "user3");
     }},
};

TEST(VisioCodecTest, PositionTable) {
  for (const TableCase& testCase : kCases) {
    SCOPED_TRACE(testCase.name);
    VisioCodec table;
    // Leaves a trace in a name, two flags and a rectangle, so that a reset which forgets one of
    // them shows up in the cases below.
    table.setName(1, "stale");
    table.setFullscreen(3, true);
    table.setVisible(2, false);
    table.setRect(0, 0, 0, 10, 10);
    table.reset();
    testCase.arrange(table);
    EXPECT_EQ(table.getFreePosition(), testCase.freePosition);
    EXPECT_EQ(table.getFirstActivePosition(), testCase.firstActive);
    EXPECT_EQ(table.getRemoteCount(), testCase.remoteCount);
    for (const Point& point : testCase.hits)
      EXPECT_EQ(table.getPositionAt(point.x, point.y), point.expected) << point.x << ", " << point.y;
    // Calling an empty std::function would throw std::bad_function_call.
    if (testCase.check) testCase.check(table);
  }
}

// Position 0 is shown when it is visible, active or not; a remote position must be both active and
// visible.
TEST(VisioCodecTest, OnlyShownSurfacesAreFoundByAShownPoint) {
  VisioCodec table;
  // A 2 x 1 grid where position 1 left: its rectangle is still that of position 2.
  for (int32_t pos = 0; pos < VisioCodec::kPositionCount; ++pos) table.setRect(pos, 0, 0, 100, 100);
  // Moves the preview to x 200 to 249, leaving (10, 10) covered by positions 1 to 4 alone.
  table.setRect(0, 200, 0, 50, 50);
  table.setActive(2, true);
  table.setActive(3, true);
  table.setVisible(3, false);
  const struct {
    int32_t pos;
    bool shown;
  } surfaces[] = {{0, true}, {1, false}, {2, true}, {3, false}, {4, false}, {5, false}, {-1, false}};
  for (const auto& surface : surfaces) EXPECT_EQ(table.isShown(surface.pos), surface.shown) << surface.pos;

  // The plain hit test ignores the flags and stops at 1. The shown one passes over inactive 1 and
  // returns 2.
  EXPECT_EQ(table.getPositionAt(10, 10), 1);
  EXPECT_EQ(table.getShownPositionAt(10, 10), 2);
  EXPECT_EQ(table.getShownPositionAt(210, 10), 0);
  table.setVisible(0, false);
  EXPECT_EQ(table.getShownPositionAt(210, 10), -1);
  // What still covers the point is 1 and 4, both inactive, and 3, which is hidden.
  table.setActive(2, false);
  EXPECT_EQ(table.getShownPositionAt(10, 10), -1);

  EXPECT_EQ(table.getRect(0), (VisioCodec::Rect{200, 0, 50, 50}));
  EXPECT_EQ(table.getRect(5), std::nullopt);
}

TEST(VisioCodecTest, PositionsOutOfRangeAreRefusedAndChangeNothing) {
  VisioCodec table;
  table.setName(1, "alice");
  table.setActive(1, true);
  table.setManualFullscreen(1, true);
  const Observed before = observe(table);

  for (int32_t pos : {5, -1, INT_MIN, INT_MAX}) {
    SCOPED_TRACE(pos);
    EXPECT_FALSE(table.setName(pos, "mallory"));
    EXPECT_FALSE(table.setActive(pos, true));
    EXPECT_FALSE(table.setFullscreen(pos, true));
    EXPECT_FALSE(table.setVisible(pos, false));
    EXPECT_FALSE(table.setRatio(pos, 2.0f));
    EXPECT_FALSE(table.setRect(pos, 0, 0, 50, 50));
    // Within range, false clears the choice of every position, so the position has to be checked
    // before anything is cleared or position 1 would lose its choice.
    EXPECT_FALSE(table.setManualFullscreen(pos, false));
    EXPECT_EQ(table.getName(pos), "");
    // Out of range even isVisible answers false, although it is true by default for a real
    // position.
    EXPECT_FALSE(table.isActive(pos) || table.isFullscreen(pos) || table.isVisible(pos) ||
                 table.isManualFullscreen(pos));
  }
  EXPECT_EQ(observe(table), before);
  // The refused rectangles would have held this point; observe does not cover them.
  EXPECT_EQ(table.getPositionAt(10, 10), -1);
}

// A table constructed by a caller is what getInstance returns for as long as it lives. Afterwards
// getInstance falls back to a single table made on demand.
TEST(VisioCodecTest, ANewTableIsProcessWideUntilDestroyed) {
  VisioCodec* onDemand = nullptr;
  {
    VisioCodec owned;
    EXPECT_EQ(VisioCodec::getInstance(), &owned);
  }
  onDemand = VisioCodec::getInstance();
  ASSERT_NE(onDemand, nullptr);
  EXPECT_EQ(VisioCodec::getInstance(), onDemand);
  onDemand->setName(1, "alice");
  {
    VisioCodec owned;
    EXPECT_EQ(VisioCodec::getInstance(), &owned);
  }
  // The table made on demand is used again, reset.
  EXPECT_EQ(VisioCodec::getInstance(), onDemand);
  EXPECT_EQ(onDemand->getName(1), "");
}

// The messages thread assigns and resets, the video reader marks positions active, the main thread lays out and
// hit-tests: each sees the table whole.
TEST(VisioCodecTest, ThreeThreadsUseTheTableAtOnce) {
  VisioCodec table;
  constexpr int kRounds = 2000;
  // Holds the threads back until all three have arrived, so that their loops overlap.
  std::latch start(3);
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    start.arrive_and_wait();
    for (int round = 0; round < kRounds; ++round) {
      const int32_t pos = table.getFreePosition();
      // A free position of -1 is skipped, and 0 is never named, which the lookup of the empty name
      // in the third thread relies on.
      if (pos > 0) table.setName(pos, "user" + std::to_string(round % 7));
      if (round % 50 == 0) table.reset();
    }
  });
  threads.emplace_back([&] {
    start.arrive_and_wait();
    for (int round = 0; round < kRounds; ++round) {
      const int32_t pos = 1 + round % 4;
      // The read and the write are two separate calls, and a reset can fall between them. No check
      // depends on which value wins.
      table.setActive(pos, !table.isActive(pos));
    }
  });
  threads.emplace_back([&] {
    start.arrive_and_wait();
    for (int round = 0; round < kRounds; ++round) {
      const int32_t pos = round % VisioCodec::kPositionCount;
      table.setRatio(pos, 4.0f / 3.0f);
      // Rectangles sit side by side: position 2 covers x 200 to 299, and the probe at 250 can hit
      // no other. A reset between this call and the probe gives -1 instead.
      table.setRect(pos, pos * 100, 0, 100, 75);
      const int32_t hit = table.getPositionAt(pos * 100 + 50, 10);
      EXPECT_TRUE(hit == -1 || hit == pos);
      const int32_t remote = table.getRemoteCount();
      EXPECT_TRUE(remote >= 0 && remote <= 4);
      // The preview is never assigned a participant.
      EXPECT_EQ(table.getPosition(""), 0);
    }
  });
  // The threads hold references to locals of this function, so they must end before it returns.
  for (std::thread& thread : threads) thread.join();
}

}  // namespace
