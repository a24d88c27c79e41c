#pragma once

#include "RgbImage.h"

#include <memory>
#include <string>

namespace platform {

// The look of a caption drawn on a photo.
struct CaptionStyle {
  // DejaVu Sans Bold, loaded from its file.
  std::string fontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
  double fontSize = 25;
  // White text over a black shadow, blurred by this radius and not offset.
  double shadowBlur = 5;
};

// An opaque RGB drawing surface, black until drawn on.
class OpaqueBitmap {
 public:
  // None when the size is not positive, or has more pixels than images may have.
  static std::unique_ptr<OpaqueBitmap> create(int width, int height);
  ~OpaqueBitmap();
  OpaqueBitmap(const OpaqueBitmap&) = delete;
  OpaqueBitmap& operator=(const OpaqueBitmap&) = delete;

  int width() const;
  int height() const;

  // Draws the image with its top-left corner at (x, y), unscaled.
  void drawImage(const RgbImage& image, int x, int y);
  // Draws one line of UTF-8 text whose line box has its top-left corner at (x, y); false when the font cannot be
  // loaded (nothing is drawn then).
  bool drawCaption(const std::string& text, double x, double y, const CaptionStyle& style = {});

  RgbImage image() const;

 private:
  struct Surface;
  explicit OpaqueBitmap(std::unique_ptr<Surface> surface);

  std::unique_ptr<Surface> surface;
};

}  // namespace platform
