/*
 * Checks the pixel geometry of a call's video surfaces: first the sizes derived from a
 * background's width and height, then the rectangle of each surface for given active and large
 * flags. Both tests run a table through a loop with non-fatal expectations, so a row that fails
 * still lets the later rows be checked. Index 0 is the local picture and the higher indices are
 * the remotes, in the flags and the expected rectangles alike.
 */
#include "VideoSurfaceLayout.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Surface = VideoSurfaceLayout::Surface;
using Flags = VideoSurfaceLayout::Flags;

// Each size is cut to a whole number before the next is derived from it. For 667 x 375, a quarter
// of the height is 93.75, so q is 93; 93 * 4 / 3 gives tw 124, where an uncut 93.75 would give
// 125; mw is 667 - 124 = 543, and mh is 543 * 3 / 4 = 407.25, cut to 407.
TEST(VideoSurfaceLayoutTest, DerivedSizesAreTruncatedSinglePrecision) {
  const struct {
    int32_t width, height;
    int32_t q, tw, mw, mh;
  } cases[] = {
      {568, 320, 80, 106, 462, 346},
      {480, 320, 80, 106, 374, 280},
      {1024, 768, 192, 256, 768, 576},
      {667, 375, 93, 124, 543, 407},
      {0, 0, 0, 0, 0, 0},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(std::to_string(test.width) + "x" + std::to_string(test.height));
    const VideoSurfaceLayout layout(test.width, test.height);
    EXPECT_EQ(layout.thumbHeight(), test.q);
    EXPECT_EQ(layout.thumbWidth(), test.tw);
    EXPECT_EQ(layout.mainWidth(), test.mw);
    EXPECT_EQ(layout.mainHeight(), test.mh);
  }
}

// On a 568 x 320 background: q 80, tw 106, mw 462, mh 346; half-width cells 231 x 173, half-height cells
// 230 x 173 with the centred one at x 116.
TEST(VideoSurfaceLayoutTest, SurfacesFollowTheStackColumnAndGridRules) {
  const Surface localSmall{462, 240, 106, 80};
  const Surface main{0, 0, 462, 346};
  // Expected for the remotes only when none is active and the local picture is small; in the other
  // cases even an inactive remote has a place.
  const Surface none{0, 0, 0, 0};
  // Row 3 starts at y 240, which makes it the same rectangle as localSmall.
  auto side = [](int32_t row) { return Surface{462, row * 80, 106, 80}; };
  // In the grid cases an inactive remote shares the cell of the next active one, or the last cell
  // when none follows: with 2 and 4 active, surfaces 1 and 2 are at x 0, 3 and 4 at x 231. In the
  // column cases a remote that is not large uses up a row whether active or not.
  const struct {
    std::string name;
    Flags active;
    Flags large;
    VideoSurfaceLayout::Surfaces expected;
  } cases[] = {
      {"no remote, local small", {}, {}, {localSmall, none, none, none, none}},
      {"no remote, local large", {}, {true}, {Surface{0, 0, 568, 426}, side(0), side(1), side(2), side(3)}},
      {"one remote large", {false, true}, {false, true}, {localSmall, main, side(0), side(1), side(2)}},
      {"one remote at 3, not large", {false, false, false, true}, {}, {localSmall, side(0), side(1), side(2), side(3)}},
      {"one remote, local large", {false, false, true}, {true}, {main, side(0), side(1), side(2), side(3)}},
      {"two remotes, grid",
       {false, true, true},
       {},
       {localSmall, Surface{0, 0, 231, 173}, Surface{231, 0, 231, 173}, Surface{231, 0, 231, 173},
        Surface{231, 0, 231, 173}}},
      {"two remotes at 2 and 4, grid",
       {false, false, true, false, true},
       {},
       {localSmall, Surface{0, 0, 231, 173}, Surface{0, 0, 231, 173}, Surface{231, 0, 231, 173},
        Surface{231, 0, 231, 173}}},
      {"three remotes, grid",
       {false, true, true, true},
       {},
       {localSmall, Surface{0, 0, 230, 173}, Surface{230, 0, 230, 173}, Surface{116, 173, 230, 173},
        Surface{116, 173, 230, 173}}},
      {"three remotes at 2 to 4, grid",
       {false, false, true, true, true},
       {},
       {localSmall, Surface{0, 0, 230, 173}, Surface{0, 0, 230, 173}, Surface{230, 0, 230, 173},
        Surface{116, 173, 230, 173}}},
      {"four remotes, grid",
       {false, true, true, true, true},
       {},
       {localSmall, Surface{0, 0, 230, 173}, Surface{230, 0, 230, 173}, Surface{0, 173, 230, 173},
        Surface{230, 173, 230, 173}}},
      {"two remotes, 2 large",
       {false, true, true},
       {false, false, true},
       {localSmall, side(0), main, side(1), side(2)}},
      {"four remotes, 3 large",
       {false, true, true, true, true},
       {false, false, false, true},
       {localSmall, side(0), side(1), main, side(2)}},
      {"four remotes, local large",
       {false, true, true, true, true},
       {true},
       {main, side(0), side(1), side(2), side(3)}},
      {"two remotes at 2 and 3, local large",
       {false, false, true, true},
       {true},
       {main, side(0), side(1), side(2), side(3)}},
  };
  const VideoSurfaceLayout layout(568, 320);
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const VideoSurfaceLayout::Surfaces placed = layout.place(test.active, test.large);
    for (int32_t p = 0; p < VideoSurfaceLayout::kSurfaceCount; ++p) {
      EXPECT_EQ(placed[p], test.expected[p]) << "surface " << p << " at " << placed[p].x << "," << placed[p].y << " "
                                             << placed[p].width << "x" << placed[p].height;
    }
  }
}

}  // namespace
