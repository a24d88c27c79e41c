/*
 * Draws a window or a controller's view with Cairo and returns the picture as an RGB image.
 * renderView lays the view out, paints a white surface, has drawView draw the tree recursively and
 * copies the pixels out. In each view the order is background, own content, rear layers, recorded
 * drawing and subviews, front layers, border; a later step covers an earlier one. Measuring calls
 * share the fonts and the wrapping with the drawing, so their results match the picture. The
 * public calls need the main thread, and renderPng gets this check through render.
 */
#include "Renderer.h"

#include "ActivityIndicatorView.h"
#include "Button.h"
#include "ImageView.h"
#include "Label.h"
#include "MainThread.h"
#include "NavigationBar.h"
#include "PngCodec.h"
#include "ProgressView.h"
#include "SearchBar.h"
#include "SegmentedControl.h"
#include "TableViewCell.h"
#include "TextField.h"
#include "TextView.h"
#include "TextWrapping.h"
#include "Toolbar.h"
#include "ViewController.h"
#include "WebView.h"
#include "Window.h"

#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

namespace ui {
namespace {

constexpr const char* kRegularFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kBoldFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
constexpr const char* kBullet = "\xE2\x80\xA2";

// Font faces by file, loaded once for the process; none when the file cannot be loaded.
cairo_font_face_t* fontFace(const char* file) {
  // FreeType does not allow faces to be opened on one library from several threads at once, and
  // the map needs the lock too.
  static std::mutex lock;
  static FT_Library library = nullptr;
  static std::map<std::string, cairo_font_face_t*> faces;
  std::lock_guard guard(lock);
  if (auto found = faces.find(file); found != faces.end()) return found->second;
  // A failed start stores nothing, so the next request tries again. The same goes for a font file
  // that does not open.
  if (!library && FT_Init_FreeType(&library) != 0) {
    library = nullptr;
    return nullptr;
  }
  FT_Face face = nullptr;
  if (FT_New_Face(library, file, 0, &face) != 0) return nullptr;
  cairo_font_face_t* cairoFace = cairo_ft_font_face_create_for_ft_face(face, 0);
  // Cairo's face does not own the FreeType face, so both are released here, Cairo's first because
  // it refers to the other.
  if (cairo_font_face_status(cairoFace) != CAIRO_STATUS_SUCCESS) {
    cairo_font_face_destroy(cairoFace);
    FT_Done_Face(face);
    return nullptr;
  }
  // The map keeps the face for the life of the process, and callers only borrow it. The FreeType
  // face stays open as well, since Cairo's face needs it.
  faces.emplace(file, cairoFace);
  return cairoFace;
}

void setColor(cairo_t* context, const Color& color) {
  cairo_set_source_rgba(context, color.red, color.green, color.blue, color.alpha);
}

// The face of the font set in the context at its size; false when the font cannot be loaded.
bool useFont(cairo_t* context, double size, bool bold) {
  cairo_font_face_t* face = fontFace(bold ? kBoldFont : kRegularFont);
  if (!face) return false;
  cairo_set_font_face(context, face);
  cairo_set_font_size(context, size);
  return true;
}

// Measures whatever font the context has, so useFont must have succeeded on it first.
double fontLineHeight(cairo_t* context) {
  cairo_font_extents_t font;
  cairo_font_extents(context, &font);
  return font.height;
}

// How far the text advances in the context's font.
double textAdvance(cairo_t* context, std::string_view piece) {
  // Cairo reads up to a zero byte, which a string_view need not have after its end, hence the
  // copy.
  const std::string text(piece);
  cairo_text_extents_t extents;
  cairo_text_extents(context, text.c_str(), &extents);
  // The advance counts spaces at the ends, which the inked width would leave out, so wrapping and
  // alignment see the room the text really takes.
  return extents.x_advance;
}

// The lines of a label's text in the context's font: wrapped within the box's width in up to its number of lines,
// or as many as the box holds (at least one) when it has no limit.
std::vector<std::string> labelLines(cairo_t* context, const std::string& text, Size box, int numberOfLines) {
  size_t lines = 1;
  const double height = fontLineHeight(context);
  if (numberOfLines > 0) {
    lines = static_cast<size_t>(numberOfLines);
  } else if (height > 0 && box.height >= height) {
    lines = static_cast<size_t>(box.height / height);
  }
  return wrapText(text, box.width, lines, [context](std::string_view piece) { return textAdvance(context, piece); });
}

// Lines of text in the box, aligned horizontally and centred vertically; nothing without a font. With
// `wrappedLines`, the text is laid out as a label with that number of lines shows it; else it breaks only at its
// line feeds. Only the lines within the clip are measured and drawn, so a long text costs what shows of it.
void drawText(cairo_t* context, const TextLayout& text, const Rect& box, double size, const Color& color,
              TextAlignment alignment = TextAlignment::kLeft, bool bold = false,
              std::optional<int> wrappedLines = std::nullopt) {
  if (text.text().empty()) return;
  cairo_save(context);
  // The face must be set before anything is measured below. The early return has to undo the save,
  // or the caller's context would be left one level deep.
  if (!useFont(context, size, bold)) {
    cairo_restore(context);
    return;
  }
  cairo_rectangle(context, box.x, box.y, box.width, box.height);
  cairo_clip(context);
  double clipLeft = 0, clipTop = 0, clipRight = 0, clipBottom = 0;
  // These extents take in the clips of the enclosing views as well, in the current coordinates, so
  // text scrolled out of a clipping view counts as hidden.
  cairo_clip_extents(context, &clipLeft, &clipTop, &clipRight, &clipBottom);
  cairo_font_extents_t font;
  cairo_font_extents(context, &font);
  const double lineHeight = font.height;
  std::vector<std::string> wrapped;
  if (wrappedLines) wrapped = labelLines(context, text.text(), Size{box.width, box.height}, *wrappedLines);
  const size_t count = wrappedLines ? wrapped.size() : text.lineCount();
  const double top = box.y + std::max(0.0, (box.height - lineHeight * static_cast<double>(count)) / 2);
  // Lines wholly above the clip are skipped; drawing stops at the first line below it.
  size_t first = 0;
  if (lineHeight > 0 && clipTop > top) {
    first = static_cast<size_t>(std::min(static_cast<double>(count), (clipTop - top) / lineHeight));
  }
  setColor(context, color);
  for (size_t index = first; index < count; ++index) {
    const double lineTop = top + lineHeight * static_cast<double>(index);
    if (lineTop >= clipBottom) break;
    const std::string line = wrappedLines ? wrapped[index] : std::string(text.line(index));
    // A line wider than the box gets a start left of it when centred or right-aligned, and the
    // clip then cuts off its beginning.
    double x = box.x;
    if (alignment == TextAlignment::kCenter) x += (box.width - textAdvance(context, line)) / 2;
    if (alignment == TextAlignment::kRight) x += box.width - textAdvance(context, line);
    // Cairo places text by its baseline, so the ascent is added to the top of the line.
    cairo_move_to(context, x, lineTop + font.ascent);
    cairo_show_text(context, line.c_str());
  }
  cairo_restore(context);
}

// For text without a stored layout: it makes one for this call and breaks only at line feeds.
void drawText(cairo_t* context, const std::string& text, const Rect& box, double size, const Color& color,
              TextAlignment alignment = TextAlignment::kLeft, bool bold = false) {
  drawText(context, TextLayout(text), box, size, color, alignment, bold);
}

std::string bullets(const std::string& text) {
  std::string hidden;
  for (unsigned char byte : text) {
    // UTF-8 bytes of the form 10xxxxxx continue a character and are skipped, so a character of two
    // bytes such as é gives one bullet, not two.
    if ((byte & 0xC0) != 0x80) hidden += kBullet;
  }
  return hidden;
}

// An image surface of the pixels, with their coverage when there is one (a byte per pixel, row by row); the
// caller destroys it.
cairo_surface_t* surfaceOf(const platform::RgbImage& image, std::span<const uint8_t> alpha = {}) {
  // Coverage is used only with exactly one byte per pixel; an empty or wrongly sized span gives an
  // opaque image.
  const bool transparent = alpha.size() == static_cast<size_t>(image.width()) * static_cast<size_t>(image.height());
  cairo_surface_t* surface =
      cairo_image_surface_create(transparent ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, image.width(), image.height());
  // Cairo reports failure through an error surface, not null, so the caller can destroy the result
  // in either case.
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) return surface;
  uint8_t* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < image.height(); ++y) {
    const uint8_t* source = image.row(y);
    // Rows are found by Cairo's stride, which may be larger than the width times four.
    auto* target = reinterpret_cast<uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
    for (int x = 0; x < image.width(); ++x, source += 3) {
      if (!transparent) {
        // Both formats hold a pixel as one 32-bit number with red above green above blue, whatever
        // the byte order of the machine.
        target[x] = 0xFF000000u | (uint32_t{source[0]} << 16) | (uint32_t{source[1]} << 8) | source[2];
        continue;
      }
      // Cairo keeps colours premultiplied by their coverage.
      const uint32_t a = alpha[static_cast<size_t>(y) * static_cast<size_t>(image.width()) + static_cast<size_t>(x)];
      // Adding 127 rounds to the nearest value: 200 at a coverage of 200 gives 40127 / 255 = 157,
      // where plain division would give 156.
      const auto times = [a](uint8_t value) { return (uint32_t{value} * a + 127) / 255; };
      target[x] = (a << 24) | (times(source[0]) << 16) | (times(source[1]) << 8) | times(source[2]);
    }
  }
  // Cairo has to be told that the pixels were written directly, or it may go on using what it knew
  // of the surface before.
  cairo_surface_mark_dirty(surface);
  return surface;
}

// The pixels scaled into the box by the content mode.
void drawPixels(cairo_t* context, const platform::RgbImage& image, const Rect& box, ContentMode mode,
                std::span<const uint8_t> alpha = {}) {
  // Also keeps the divisions below from dividing by zero.
  if (image.width() <= 0 || image.height() <= 0 || box.width <= 0 || box.height <= 0) return;
  double scaleX = box.width / image.width();
  double scaleY = box.height / image.height();
  // An image of 100 by 50 in a box of 200 by 200 has scales 2 and 4. Fitting takes 2 and gives 200
  // by 100 with bands above and below; filling takes 4 and gives 400 by 200, cut at the sides. A
  // mode not named here keeps both scales and stretches the image.
  if (mode == ContentMode::kAspectFit) scaleX = scaleY = std::min(scaleX, scaleY);
  if (mode == ContentMode::kAspectFill) scaleX = scaleY = std::max(scaleX, scaleY);
  if (mode == ContentMode::kCenter) scaleX = scaleY = 1;
  const double width = image.width() * scaleX;
  const double height = image.height() * scaleY;
  cairo_surface_t* surface = surfaceOf(image, alpha);
  cairo_save(context);
  cairo_rectangle(context, box.x, box.y, box.width, box.height);
  cairo_clip(context);
  // Moved before scaling, so that the offset is in the box's units. It is negative for an image
  // larger than the box, which cuts equal parts off both sides.
  cairo_translate(context, box.x + (box.width - width) / 2, box.y + (box.height - height) / 2);
  cairo_scale(context, scaleX, scaleY);
  cairo_set_source_surface(context, surface, 0, 0);
  // The filter belongs to the current source, so it must be set after the surface. Nearest keeps
  // enlarged pixels sharp instead of blending them.
  cairo_pattern_set_filter(cairo_get_source(context), CAIRO_FILTER_NEAREST);
  cairo_paint(context);
  cairo_restore(context);
  cairo_surface_destroy(surface);
}

void drawImage(cairo_t* context, const ImagePtr& image, const Rect& box, ContentMode mode) {
  if (!image) return;
  // An image without pixels is not skipped but falls through to the marker below.
  if (image->rgb()) {
    drawPixels(context, *image->rgb(), box, mode, image->alpha());
    return;
  }
  // A bundle image that is missing: a crossed box with its name.
  cairo_save(context);
  cairo_set_source_rgb(context, 0.8, 0, 0.8);
  cairo_set_line_width(context, 1);
  // The inset of half a unit puts the line, 1 wide, on whole pixels; on the edge itself it would
  // be smeared over two.
  cairo_rectangle(context, box.x + 0.5, box.y + 0.5, std::max(0.0, box.width - 1), std::max(0.0, box.height - 1));
  cairo_move_to(context, box.x, box.y);
  cairo_line_to(context, box.x + box.width, box.y + box.height);
  cairo_stroke(context);
  cairo_restore(context);
  drawText(context, image->name(), box, 9, Color{0.8, 0, 0.8, 1}, TextAlignment::kCenter);
}

// Runs the recorded commands in order. Cairo has a single source colour where a canvas has one for
// strokes and one for fills, so both are kept here and set just before they are used.
void replay(cairo_t* context, const Canvas& canvas) {
  Color stroke = Color::black();
  Color fill = Color::black();
  cairo_save(context);
  // The path is not part of what cairo_save stores, so one left over from earlier drawing would
  // otherwise join the first shape.
  cairo_new_path(context);
  for (const auto& command : canvas.commands()) {
    const auto& v = command.values;
    switch (command.op) {
      case Canvas::Op::kSave:
        cairo_save(context);
        break;
      case Canvas::Op::kRestore:
        cairo_restore(context);
        break;
      case Canvas::Op::kTranslate:
        cairo_translate(context, v[0], v[1]);
        break;
      case Canvas::Op::kStrokeColor:
        stroke = command.color;
        break;
      case Canvas::Op::kFillColor:
        fill = command.color;
        break;
      case Canvas::Op::kLineWidth:
        cairo_set_line_width(context, v[0]);
        break;
      case Canvas::Op::kMoveTo:
        cairo_move_to(context, v[0], v[1]);
        break;
      case Canvas::Op::kLineTo:
        cairo_line_to(context, v[0], v[1]);
        break;
      case Canvas::Op::kCurveTo:
        cairo_curve_to(context, v[0], v[1], v[2], v[3], v[4], v[5]);
        break;
      case Canvas::Op::kClosePath:
        cairo_close_path(context);
        break;
      case Canvas::Op::kRect:
        cairo_rectangle(context, v[0], v[1], v[2], v[3]);
        break;
      case Canvas::Op::kStroke:
        setColor(context, stroke);
        // Stroking and filling both use up the path, so a shape that needs both must have its path
        // recorded twice.
        cairo_stroke(context);
        break;
      case Canvas::Op::kFill:
        setColor(context, fill);
        cairo_fill(context);
        break;
    }
  }
  cairo_restore(context);
}

// A text longer than its view fades out at the bottom while more follows, and a scroll indicator on the right
// shows which part is in view, as a device shows it.
void drawMoreBelow(cairo_t* context, const TextView& view, const Rect& box, double contentHeight) {
  // Past this line the content is strictly taller than the box, so the division by their
  // difference below is sound.
  if (contentHeight <= box.height || box.height <= 0) return;
  // Scrolling beyond either end is held at the end, which keeps the indicator inside its track.
  const double offset = std::clamp(view.contentOffset().y, 0.0, contentHeight - box.height);
  if (offset + box.height < contentHeight) {
    const Color fade = view.backgroundColor().value_or(Color::white());
    const double height = std::min(32.0, box.height / 3);
    cairo_pattern_t* gradient = cairo_pattern_create_linear(0, box.y + box.height - height, 0, box.y + box.height);
    // The clear end has the same colour as the solid one, only without alpha, so the fade does not
    // pass through a different shade.
    cairo_pattern_add_color_stop_rgba(gradient, 0, fade.red, fade.green, fade.blue, 0);
    cairo_pattern_add_color_stop_rgba(gradient, 1, fade.red, fade.green, fade.blue, fade.alpha);
    cairo_rectangle(context, box.x, box.y + box.height - height, box.width, height);
    cairo_set_source(context, gradient);
    cairo_fill(context);
    cairo_pattern_destroy(gradient);
  }
  const double track = box.height - 4;
  // A box 200 high with content 800 high has a track of 196 and a thumb of 49. At an offset of 300
  // of the possible 600, the thumb starts 2 + 147 / 2 = 75.5 below the top. Very long texts keep a
  // thumb 12 high.
  const double thumb = std::max(12.0, track * box.height / contentHeight);
  const double top = box.y + 2 + (track - thumb) * offset / (contentHeight - box.height);
  cairo_set_source_rgba(context, 0, 0, 0, 0.35);
  cairo_set_line_width(context, 3);
  cairo_set_line_cap(context, CAIRO_LINE_CAP_ROUND);
  // Round caps add half the line width of 3 at each end, so the line is drawn 1.5 shorter there to
  // fill the thumb exactly.
  cairo_move_to(context, box.x + box.width - 4, top + 1.5);
  cairo_line_to(context, box.x + box.width - 4, top + thumb - 1.5);
  cairo_stroke(context);
}

void drawBarItems(cairo_t* context, const std::vector<std::shared_ptr<BarButtonItem>>& items, const Rect& box,
                  TextAlignment alignment, const Color& color) {
  std::string titles;
  // All titles become one string, so that drawText can align the group as a whole.
  for (const auto& item : items) titles += (titles.empty() ? "" : "   ") + item->title();
  drawText(context, titles, box, 15, color, alignment);
}

// What the view shows of its own, in its frame's coordinates (0, 0 at its top-left corner).
void drawContent(cairo_t* context, View& view, const Rect& box) {
  const Color blue{0, 0.48, 1, 1};
  // The first type that matches draws, so a class derived from another in this chain must be
  // tested before it. A view of no type listed here adds nothing and shows only its background,
  // layers, drawing and subviews.
  if (auto* label = dynamic_cast<Label*>(&view)) {
    drawText(context, label->textLayout(), box, label->fontSize(), label->textColor(), label->textAlignment(),
             label->isBold(), label->numberOfLines());
  } else if (auto* button = dynamic_cast<Button*>(&view)) {
    drawImage(context, button->currentImage(), box, ContentMode::kAspectFit);
  } else if (auto* imageView = dynamic_cast<ImageView*>(&view)) {
    drawImage(context, imageView->image(), box, imageView->contentMode());
  } else if (auto* field = dynamic_cast<TextField*>(&view)) {
    const Rect inner{box.x + 4, box.y, std::max(0.0, box.width - 8), box.height};
    if (field->text().empty()) {
      drawText(context, field->placeholder(), inner, field->fontSize(), Color::grey(0.6));
    } else {
      drawText(context, field->isSecureTextEntry() ? bullets(field->text()) : field->text(), inner, field->fontSize(),
               field->textColor());
    }
  } else if (auto* textView = dynamic_cast<TextView*>(&view)) {
    // The height of the whole text, not of the view: the box below is that tall and moved up by
    // the scroll offset, so drawText begins at the first line and skips those above the clip.
    const Size needed = textView->sizeThatFits({});
    drawText(context, textView->textLayout(),
             {box.x + 4, box.y + 4 - textView->contentOffset().y, box.width, needed.height}, textView->fontSize(),
             textView->textColor());
    // The extra 8 are the margins of 4 above and below the text.
    drawMoreBelow(context, *textView, box, needed.height + 8);
  } else if (auto* segments = dynamic_cast<SegmentedControl*>(&view)) {
    const int count = segments->numberOfSegments();
    for (int index = 0; index < count; ++index) {
      // The loop body runs only with at least one segment, so the count is not zero here.
      const double width = box.width / count;
      const Rect segment{box.x + width * index, box.y, width, box.height};
      const bool chosen = index == segments->selectedSegmentIndex();
      if (chosen) {
        setColor(context, segments->tintColor().value_or(blue));
        cairo_rectangle(context, segment.x, segment.y, segment.width, segment.height);
        cairo_fill(context);
      }
      drawText(context, segments->titleForSegment(index), segment, 13,
               chosen ? Color::white() : segments->tintColor().value_or(blue), TextAlignment::kCenter);
    }
  } else if (auto* progress = dynamic_cast<ProgressView*>(&view)) {
    // Only the height factor matters here. A box 4 high with a factor of 3 gives a bar 12 high
    // that starts 4 above the box, as it stays centred; no bar is thinner than 2.
    const double height = std::max(2.0, box.height * progress->scale().height);
    const double top = box.y + (box.height - height) / 2;
    cairo_set_source_rgb(context, 0.85, 0.85, 0.85);
    cairo_rectangle(context, box.x, top, box.width, height);
    cairo_fill(context);
    setColor(context, blue);
    cairo_rectangle(context, box.x, top, box.width * progress->progress(), height);
    cairo_fill(context);
  } else if (auto* spinner = dynamic_cast<ActivityIndicatorView*>(&view)) {
    if (spinner->isAnimating()) {
      cairo_set_source_rgb(context, 0.5, 0.5, 0.5);
      cairo_set_line_width(context, 2);
      // The angles are in radians, so 4.7 leaves about a quarter of the circle open.
      cairo_arc(context, box.x + box.width / 2, box.y + box.height / 2, std::min(box.width, box.height) / 3, 0, 4.7);
      cairo_stroke(context);
    }
  } else if (auto* bar = dynamic_cast<NavigationBar*>(&view)) {
    const bool black = bar->barStyle() == NavigationBar::Style::kBlack;
    // drawView has already painted a background colour that was set, and this default would cover
    // it.
    if (!view.backgroundColor()) {
      black ? cairo_set_source_rgb(context, 0.1, 0.1, 0.1) : cairo_set_source_rgb(context, 0.97, 0.97, 0.97);
      cairo_rectangle(context, box.x, box.y, box.width, box.height);
      cairo_fill(context);
    }
    if (auto* item = bar->topItem()) {
      const Color text = black ? Color::white() : Color::black();
      drawText(context, item->title(), box, 17, text, TextAlignment::kCenter, true);
      const Rect inner{box.x + 8, box.y, std::max(0.0, box.width - 16), box.height};
      drawBarItems(context, item->leftItems(), inner, TextAlignment::kLeft, black ? Color::white() : blue);
      drawBarItems(context, item->rightItems(), inner, TextAlignment::kRight, black ? Color::white() : blue);
    }
  } else if (auto* toolbar = dynamic_cast<Toolbar*>(&view)) {
    drawBarItems(context, toolbar->items(), box, TextAlignment::kCenter, blue);
  } else if (auto* web = dynamic_cast<WebView*>(&view)) {
    // Only the address is drawn, in place of the page.
    drawText(context, web->currentUrl(), box, 12, Color::grey(0.3), TextAlignment::kCenter);
  }
}

// Layers' contents are the live pictures (camera, remote videos); a still drawing leaves them out.
void drawLayers(cairo_t* context, const Layer& layer, bool front, bool contents) {
  std::vector<const Layer*> ordered;
  for (const auto& sublayer : layer.sublayers()) {
    // Splits the sublayers at depth 0: drawView asks for those below it before the subviews and
    // for the rest after them. A layer at -1 thus lies behind the subviews and one at 0 in front.
    if ((sublayer->zPosition() >= 0) == front) ordered.push_back(sublayer.get());
  }
  // A stable sort keeps layers of equal depth in the order of the list, so the later one lies on
  // top.
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const Layer* a, const Layer* b) { return a->zPosition() < b->zPosition(); });
  for (const Layer* sublayer : ordered) {
    // Its sublayers are left out with it.
    if (sublayer->isHidden()) continue;
    if (auto pixels = sublayer->currentContents(); pixels && contents) {
      // Drawn before the translation below, because the frame is in the parent's coordinates.
      drawPixels(context, *pixels, sublayer->frame(), ContentMode::kScaleToFill);
    }
    cairo_save(context);
    cairo_translate(context, sublayer->frame().x, sublayer->frame().y);
    // No views lie between a nested layer's sublayers, so both halves follow each other directly.
    drawLayers(context, *sublayer, false, contents);
    drawLayers(context, *sublayer, true, contents);
    cairo_restore(context);
  }
}

// What a device draws with a border: the boxes text is typed or read in, and table rows with their separators.
// Labels, images and plain views have none.
bool isBoxed(const View& view) {
  return dynamic_cast<const TextField*>(&view) || dynamic_cast<const TextView*>(&view) ||
         dynamic_cast<const TableViewCell*>(&view);
}

void drawView(cairo_t* context, View& view, bool atOrigin, bool contents) {
  // An almost clear view is treated as hidden, and its whole subtree goes with it.
  if (view.isHidden() || view.alpha() < 0.01) return;
  cairo_save(context);
  // The root is drawn at 0, 0 wherever its frame lies, so the picture starts at its corner.
  if (!atOrigin) cairo_translate(context, view.frame().x, view.frame().y);
  const bool translucent = view.alpha() < 1;
  // A translucent view is first drawn whole into a group and then blended once. Blending its parts
  // one by one would let a background show through the subviews on it.
  if (translucent) cairo_push_group(context);
  const Rect box{0, 0, view.frame().width, view.frame().height};
  // The clip is set inside the save or the group, so it ends with this view and does not reach its
  // siblings.
  if (view.clipsToBounds()) {
    cairo_rectangle(context, box.x, box.y, box.width, box.height);
    cairo_clip(context);
  }
  if (view.backgroundColor()) {
    setColor(context, *view.backgroundColor());
    cairo_rectangle(context, box.x, box.y, box.width, box.height);
    cairo_fill(context);
  }
  drawContent(context, view, box);
  drawLayers(context, view.layer(), false, contents);
  // The bounds origin is the scroll position: at a y of 100 the recorded drawing and the subviews
  // move up by 100, while background, own content and layers stay.
  const Point origin = view.boundsOrigin();
  cairo_save(context);
  cairo_translate(context, -origin.x, -origin.y);
  // Comes before the replay, which reads the view's recorded commands.
  view.displayIfNeeded();
  replay(context, view.drawing());
  for (const auto& child : view.subviews()) drawView(context, *child, false, contents);
  cairo_restore(context);
  drawLayers(context, view.layer(), true, contents);
  // The border comes last, so neither subviews nor layers can cover it.
  if (isBoxed(view)) {
    cairo_set_source_rgba(context, 0.5, 0.5, 0.5, 0.6);
    cairo_set_line_width(context, 1);
    cairo_rectangle(context, 0.5, 0.5, std::max(0.0, box.width - 1), std::max(0.0, box.height - 1));
    cairo_stroke(context);
  }
  if (translucent) {
    // The group must be closed before the restore below, since saves and groups nest and end in
    // reverse order.
    cairo_pop_group_to_source(context);
    cairo_paint_with_alpha(context, view.alpha());
  }
  cairo_restore(context);
}

std::optional<platform::RgbImage> renderView(View& view, Size size, bool contents = true) {
  // Fractions are cut off: a width of 320.9 gives 320 pixels, and one below 1 gives no picture.
  const int width = static_cast<int>(size.width);
  const int height = static_cast<int>(size.height);
  // The product is taken in 64 bits, as two large sides would overflow an int.
  if (width <= 0 || height <= 0 ||
      static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > platform::RgbImage::maximumPixels()) {
    return std::nullopt;
  }
  // Drawing reads the frames as they are, so pending layout has to be done first.
  view.layoutIfNeeded();
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return std::nullopt;
  }
  cairo_t* context = cairo_create(surface);
  // A new surface starts out black, and views without a background leave it uncovered.
  cairo_set_source_rgb(context, 1, 1, 1);
  cairo_paint(context);
  drawView(context, view, true, contents);
  cairo_destroy(context);
  // Cairo may still hold back drawing; the flush completes it before the pixels are read directly.
  cairo_surface_flush(surface);

  const uint8_t* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const size_t rowSize = static_cast<size_t>(width) * 3;
  std::vector<uint8_t> pixels(rowSize * static_cast<size_t>(height));
  uint8_t* target = pixels.data();
  for (int y = 0; y < height; ++y) {
    // Each pixel is a 32-bit number whose top byte is dropped: 0x336699 becomes the bytes 0x33,
    // 0x66, 0x99. The result has no padding between rows, unlike the surface.
    const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
    for (int x = 0; x < width; ++x) {
      *target++ = static_cast<uint8_t>(row[x] >> 16);
      *target++ = static_cast<uint8_t>(row[x] >> 8);
      *target++ = static_cast<uint8_t>(row[x]);
    }
  }
  cairo_surface_destroy(surface);
  return platform::RgbImage::adopt(std::move(pixels), width, height, rowSize);
}

bool writePng(const std::optional<platform::RgbImage>& image, const std::string& path) {
  if (!image) return false;
  const auto bytes = platform::PngCodec::encode(*image);
  // An existing file is replaced. If the file cannot be opened, the stream is in a failed state,
  // the write does nothing and the result is false.
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(file);
}

}  // namespace

std::optional<platform::RgbImage> Renderer::render(Window& window) {
  requireMainThread("Renderer::render");
  return renderView(window, size(window.frame()));
}

std::optional<platform::RgbImage> Renderer::renderStill(Window& window) {
  requireMainThread("Renderer::renderStill");
  return renderView(window, size(window.frame()), false);
}

std::optional<platform::RgbImage> Renderer::render(ViewController& controller) {
  requireMainThread("Renderer::render");
  // A controller already in a window gives a picture of the whole window, bars and all, not just
  // of its own view.
  if (Window* shown = controller.window()) return render(*shown);
  View& view = controller.view();
  Size shape = size(view.frame());
  if (shape.width <= 0 || shape.height <= 0) {
    shape = size(Window::screenBounds());
    // A view without a size gets the screen's, and keeps this frame after the call.
    view.setFrame({0, 0, shape.width, shape.height});
  }
  return renderView(view, shape);
}

std::vector<std::string> Renderer::shownLines(const Label& label) {
  requireMainThread("Renderer::shownLines");
  if (label.text().empty()) return {};
  // Measuring needs a context but no room to draw, so one pixel is enough.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
  cairo_t* context = cairo_create(surface);
  std::vector<std::string> lines;
  if (useFont(context, label.fontSize(), label.isBold())) {
    // Uses the label's present frame, so the answer is meaningful only after layout. Without the
    // font the list stays empty.
    lines = labelLines(context, label.text(), size(label.frame()), label.numberOfLines());
  }
  cairo_destroy(context);
  cairo_surface_destroy(surface);
  return lines;
}

Size Renderer::textSize(const Label& label, double width) {
  requireMainThread("Renderer::textSize");
  if (label.text().empty()) return {};
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
  cairo_t* context = cairo_create(surface);
  Size size;
  if (useFont(context, label.fontSize(), label.isBold())) {
    // A negative number of lines counts as zero, since the cast would turn it into a huge one.
    const size_t lines = static_cast<size_t>(std::max(0, label.numberOfLines()));
    const auto measure = [context](std::string_view piece) { return textAdvance(context, piece); };
    for (const std::string& line : wrapText(label.text(), width, lines, measure)) {
      size.width = std::max(size.width, measure(line));
      size.height += fontLineHeight(context);
    }
  }
  cairo_destroy(context);
  cairo_surface_destroy(surface);
  return size;
}

bool Renderer::renderPng(Window& window, const std::string& path) { return writePng(render(window), path); }

bool Renderer::renderPng(ViewController& controller, const std::string& path) {
  return writePng(render(controller), path);
}

}  // namespace ui
