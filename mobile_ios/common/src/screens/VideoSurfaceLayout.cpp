/*
 * Derives the tile sizes once from the background, then place() gives each surface the main area,
 * a side thumbnail or a grid cell, depending on which are large and how many remotes are active.
 */
#include "VideoSurfaceLayout.h"

namespace {

int32_t timesRatio(int32_t value) {
  return static_cast<int32_t>(static_cast<float>(value) * VideoSurfaceLayout::kRatio);
}

int32_t byRatio(int32_t value) { return static_cast<int32_t>(static_cast<float>(value) / VideoSurfaceLayout::kRatio); }

}  // namespace

// On 568 x 320: q 80, tw 106, mw 462, mh 346, hw 231, hhw 173, hh 173, cw 230, u 116. Each value
// uses earlier ones, so the members must stay declared in this order.
VideoSurfaceLayout::VideoSurfaceLayout(int32_t width, int32_t height)
    : w(width),
      h(height),
      q(height / 4),
      tw(timesRatio(q)),
      mw(width - tw),
      mh(byRatio(mw)),
      hw(mw / 2),
      hhw(byRatio(hw)),
      hh(mh / 2),
      cw(timesRatio(hh)),
      u((mw - cw) / 2) {}

VideoSurfaceLayout::Surfaces VideoSurfaceLayout::place(const Flags& active, const Flags& large) const {
  int32_t remotes = 0;
  bool remoteLarge = false;
  for (int32_t p = 1; p < kSurfaceCount; ++p) {
    if (active[p]) ++remotes;
    if (large[p]) remoteLarge = true;
  }

  Surfaces surfaces;
  surfaces[0] = local(large[0], remotes);
  int32_t before = 0;
  int32_t row = 0;
  for (int32_t p = 1; p < kSurfaceCount; ++p) {
    if (remotes == 1 || remoteLarge) {
      // Rows skip the large surface: with 2 large, surfaces 1, 3 and 4 take rows 0, 1 and 2,
      // leaving the bottom row to the local thumbnail.
      surfaces[p] = large[p] ? Surface{0, 0, mw, mh} : side(row++);
    } else if (large[0]) {
      surfaces[p] = side(p - 1);
    } else {
      surfaces[p] = cell(remotes, before);
    }
    // Counted after placing, so it holds the active remotes before p.
    if (active[p]) ++before;
  }
  return surfaces;
}

VideoSurfaceLayout::Surface VideoSurfaceLayout::local(bool large, int32_t remotes) const {
  if (!large) return {mw, h - q, tw, q};
  if (remotes == 0) return {0, 0, w, byRatio(w)};
  return {0, 0, mw, mh};
}

VideoSurfaceLayout::Surface VideoSurfaceLayout::cell(int32_t n, int32_t c) const {
  switch (n) {
    case 2:
      return {c >= 1 ? hw : 0, 0, hw, hhw};
    case 3:
      if (c == 0) return {0, 0, cw, hh};
      if (c == 1) return {cw, 0, cw, hh};
      return {u, hh, cw, hh};
    case 4:
      return {c % 2 == 1 ? cw : 0, c >= 2 ? hh : 0, cw, hh};
    default:
      return {};
  }
}
