/*
 * Keeps a picture in a cairo surface of 32-bit pixels and converts to and from packed 3-byte RGB
 * at its edges: drawImage copies pixels in and image copies them out, both reaching the memory
 * directly. drawCaption draws through cairo instead, laying blurred black text under white text.
 * Direct access needs a flush before it and, after writing, a mark-dirty call, or cairo may work
 * from stale contents.
 */
#include "OpaqueBitmap.h"

#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

namespace platform {
namespace {

constexpr size_t kBytesPerPixel = 3;

// Font faces by file, loaded once and kept for the process: cairo caches glyphs per face, and the faces are
// shared by every bitmap (cairo locks a face while it uses it).
cairo_font_face_t* fontFace(const std::string& file) {
  static std::mutex lock;
  static FT_Library library = nullptr;
  static std::map<std::string, cairo_font_face_t*> faces;
  std::lock_guard guard(lock);
  // The map owns the faces, so callers borrow the pointer and must not destroy it. A failed load
  // is not stored and is tried again on the next call.
  if (auto found = faces.find(file); found != faces.end()) return found->second;
  if (!library && FT_Init_FreeType(&library) != 0) {
    library = nullptr;
    return nullptr;
  }
  FT_Face face = nullptr;
  if (FT_New_Face(library, file.c_str(), 0, &face) != 0) return nullptr;
  cairo_font_face_t* cairoFace = cairo_ft_font_face_create_for_ft_face(face, 0);
  if (cairo_font_face_status(cairoFace) != CAIRO_STATUS_SUCCESS) {
    cairo_font_face_destroy(cairoFace);
    FT_Done_Face(face);
    return nullptr;
  }
  faces.emplace(file, cairoFace);
  return cairoFace;
}

// One pass of a running box average of the given radius along rows (step 1) or columns (step = stride).
void boxBlurPass(uint8_t* data, int length, int lines, int step, int lineStep, int radius) {
  // Each line is copied first because the averages overwrite the source while the window still
  // needs the unblurred values behind it.
  std::vector<uint8_t> line(static_cast<size_t>(length));
  int window = 2 * radius + 1;
  for (int lineIndex = 0; lineIndex < lines; ++lineIndex) {
    uint8_t* start = data + static_cast<ptrdiff_t>(lineIndex) * lineStep;
    for (int i = 0; i < length; ++i) line[static_cast<size_t>(i)] = start[static_cast<ptrdiff_t>(i) * step];
    auto at = [&](int i) { return (i < 0 || i >= length) ? 0 : line[static_cast<size_t>(i)]; };
    int sum = 0;
    for (int i = -radius; i <= radius; ++i) sum += at(i);
    for (int i = 0; i < length; ++i) {
      // Adding half the window rounds to nearest: radius 2 makes a window of 5, and a lone 255
      // becomes (255 + 2) / 5 = 51 at each of the five positions whose window holds it.
      start[static_cast<ptrdiff_t>(i) * step] = static_cast<uint8_t>((sum + window / 2) / window);
      // The window slides by one entering and one leaving value, so the cost does not grow with
      // the radius.
      sum += at(i + radius + 1) - at(i - radius);
    }
  }
}

// Three box passes each way come close to a Gaussian whose standard deviation is half the blur radius.
void blurMask(cairo_surface_t* mask, double blur) {
  // A blur of 5 gives radius 2; the minimum of 1 means that even a blur of 0 softens the mask.
  int radius = std::max(1, static_cast<int>(std::lround(blur * 0.4)));
  cairo_surface_flush(mask);
  uint8_t* data = cairo_image_surface_get_data(mask);
  int width = cairo_image_surface_get_width(mask);
  int height = cairo_image_surface_get_height(mask);
  int stride = cairo_image_surface_get_stride(mask);
  for (int pass = 0; pass < 3; ++pass) {
    boxBlurPass(data, width, height, 1, stride, radius);
    boxBlurPass(data, height, width, stride, 1, radius);
  }
  cairo_surface_mark_dirty(mask);
}

}  // namespace

struct OpaqueBitmap::Surface {
  cairo_surface_t* surface;

  ~Surface() { cairo_surface_destroy(surface); }
};

OpaqueBitmap::OpaqueBitmap(std::unique_ptr<Surface> surface) : surface(std::move(surface)) {}
OpaqueBitmap::~OpaqueBitmap() = default;

std::unique_ptr<OpaqueBitmap> OpaqueBitmap::create(int width, int height) {
  // Its picture must be an acceptable image.
  if (width <= 0 || height <= 0) return nullptr;
  if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > RgbImage::maximumPixels()) return nullptr;
  cairo_surface_t* created = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  // Owned before the status check, so that a failed surface is released too: cairo reports failure
  // through an error object, not a null pointer.
  std::unique_ptr<Surface> owned(new Surface{created});
  if (cairo_surface_status(created) != CAIRO_STATUS_SUCCESS) return nullptr;
  return std::unique_ptr<OpaqueBitmap>(new OpaqueBitmap(std::move(owned)));
}

int OpaqueBitmap::width() const { return cairo_image_surface_get_width(surface->surface); }
int OpaqueBitmap::height() const { return cairo_image_surface_get_height(surface->surface); }

void OpaqueBitmap::drawImage(const RgbImage& image, int x, int y) {
  cairo_surface_flush(surface->surface);
  uint8_t* data = cairo_image_surface_get_data(surface->surface);
  int stride = cairo_image_surface_get_stride(surface->surface);
  // Clips the image to the bitmap. An image 100 wide at x = -10 on a bitmap 50 wide covers columns
  // 0 to 49, and each row is read from its pixel 10 on.
  int left = std::max(0, x);
  int right = std::min(width(), x + image.width());
  int top = std::max(0, y);
  int bottom = std::min(height(), y + image.height());
  for (int row = top; row < bottom; ++row) {
    const uint8_t* source = image.row(row - y) + static_cast<size_t>(left - x) * kBytesPerPixel;
    auto* target = reinterpret_cast<uint32_t*>(data + static_cast<ptrdiff_t>(row) * stride) + left;
    for (int column = left; column < right; ++column, source += kBytesPerPixel) {
      *target++ = 0xFF000000u | (uint32_t{source[0]} << 16) | (uint32_t{source[1]} << 8) | source[2];
    }
  }
  cairo_surface_mark_dirty(surface->surface);
}

bool OpaqueBitmap::drawCaption(const std::string& text, double x, double y, const CaptionStyle& style) {
  cairo_font_face_t* face = fontFace(style.fontFile);
  if (!face) return false;
  auto setFont = [&](cairo_t* context) {
    cairo_set_font_face(context, face);
    cairo_set_font_size(context, style.fontSize);
  };

  cairo_t* context = cairo_create(surface->surface);
  setFont(context);
  cairo_font_extents_t extents;
  cairo_font_extents(context, &extents);
  // cairo places text by its baseline, so the ascent is added to the top of the line box: y = 10
  // with an ascent of 23 gives 33.
  double baseline = y + extents.ascent;

  // The mask is as large as the bitmap, so both share coordinates and the blur has room to spread
  // beyond the glyphs.
  cairo_surface_t* shadow = cairo_image_surface_create(CAIRO_FORMAT_A8, width(), height());
  cairo_t* shadowContext = cairo_create(shadow);
  setFont(shadowContext);
  cairo_move_to(shadowContext, x, baseline);
  cairo_show_text(shadowContext, text.c_str());
  cairo_destroy(shadowContext);
  blurMask(shadow, style.shadowBlur);

  // The mask's coverage serves as the opacity of the black; the white text is drawn afterwards so
  // that it lies on top.
  cairo_set_source_rgb(context, 0, 0, 0);
  cairo_mask_surface(context, shadow, 0, 0);
  cairo_surface_destroy(shadow);

  cairo_set_source_rgb(context, 1, 1, 1);
  cairo_move_to(context, x, baseline);
  cairo_show_text(context, text.c_str());
  cairo_destroy(context);
  return true;
}

RgbImage OpaqueBitmap::image() const {
  cairo_surface_flush(surface->surface);
  const uint8_t* data = cairo_image_surface_get_data(surface->surface);
  int stride = cairo_image_surface_get_stride(surface->surface);
  size_t rowSize = static_cast<size_t>(width()) * kBytesPerPixel;
  std::vector<uint8_t> pixels(rowSize * static_cast<size_t>(height()));
  uint8_t* target = pixels.data();
  for (int row = 0; row < height(); ++row) {
    const auto* source = reinterpret_cast<const uint32_t*>(data + static_cast<ptrdiff_t>(row) * stride);
    for (int column = 0; column < width(); ++column) {
      uint32_t pixel = source[column];
      *target++ = static_cast<uint8_t>(pixel >> 16);
      *target++ = static_cast<uint8_t>(pixel >> 8);
      *target++ = static_cast<uint8_t>(pixel);
    }
  }
  // The result is dereferenced unchecked, relying on create having kept the size positive and
  // within RgbImage::maximumPixels().
  return *RgbImage::adopt(std::move(pixels), width(), height(), rowSize);
}

}  // namespace platform
