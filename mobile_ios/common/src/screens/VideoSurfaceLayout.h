#pragma once

#include "VisioCodec.h"

#include <array>
#include <cstdint>

// Where the in-call screen puts its five video surfaces (0 the local camera, 1 to 4 the remote videos) on a
// background of a given size. Every product or quotient with the 4:3 ratio is taken in single precision and
// truncated, so the surfaces fall on the same whole points on every device. Every surface keeps the pictures'
// 4:3 shape: on a wide phone the main area is taller than the screen (462 x 346 on 568 x 320), so a large
// picture is cropped at the bottom edge, never stretched.
class VideoSurfaceLayout {
 public:
  static constexpr int32_t kSurfaceCount = 5;
  // 4/3 as a single-precision number.
  static constexpr float kRatio = 1.3333334f;

  // Stored in the video-position table as it is.
  using Surface = VisioCodec::Rect;
  // Indexed by surface; the local camera's active flag plays no part.
  using Flags = std::array<bool, kSurfaceCount>;
  using Surfaces = std::array<Surface, kSurfaceCount>;

  // The background's size in whole points.
  VideoSurfaceLayout(int32_t width, int32_t height);

  // Inactive remote surfaces get places by the same rules; the caller hides them.
  Surfaces place(const Flags& active, const Flags& large) const;

  // A side thumbnail's height and width.
  int32_t thumbHeight() const { return q; }
  int32_t thumbWidth() const { return tw; }
  // The main area at the top left; the side column is the strip right of it.
  int32_t mainWidth() const { return mw; }
  int32_t mainHeight() const { return mh; }

 private:
  Surface local(bool large, int32_t remotes) const;
  // A side thumbnail in the column's row.
  Surface side(int32_t row) const { return {mw, row * q, tw, q}; }
  // The cell of a grid of n remote videos for the one that has c active ones before it.
  Surface cell(int32_t n, int32_t c) const;

  int32_t w;
  int32_t h;
  int32_t q;
  int32_t tw;
  int32_t mw;
  int32_t mh;
  // Half-width cells, half-height cells, and the left edge of a centred half-height cell.
  int32_t hw;
  int32_t hhw;
  int32_t hh;
  int32_t cw;
  int32_t u;
};
