#pragma once

#include "Geometry.h"
#include "RgbImage.h"

#include <optional>
#include <string>
#include <vector>

namespace ui {

class Label;
class ViewController;
class Window;

// Draws what a screen would show, so that a person can look at it: every visible view with its background, its
// text in DejaVu Sans (a label's wrapped within its width; secure text as bullets; a text longer than its view
// fades out above a scroll indicator), its images with their transparency (a missing bundle image as a box with its
// name), its custom drawing and the contents of its layers at their frames; text fields, text views and table rows
// outlined; presented screens, alerts and dialogs come on top as they lie in the window. Main thread only.
class Renderer {
 public:
  // The window at its size; none when the size is empty or too large for an image.
  static std::optional<platform::RgbImage> render(Window& window);
  // The window without its layers' contents (the live camera and video pictures): what the screen itself draws.
  static std::optional<platform::RgbImage> renderStill(Window& window);
  // The controller's window when it is shown in one, else its view alone at its size (the screen's when it has
  // none).
  static std::optional<platform::RgbImage> render(ViewController& controller);

  // The same, written as a PNG file; false when nothing could be drawn or written.
  static bool renderPng(Window& window, const std::string& path);
  static bool renderPng(ViewController& controller, const std::string& path);

  // The lines the label's text is drawn in (none without a font): what a person reads of it.
  static std::vector<std::string> shownLines(const Label& label);
  // The size of the label's text drawn wrapped within the width, in up to its number of lines (all that the text
  // needs when it has no limit); empty without a font.
  static Size textSize(const Label& label, double width);
};

}  // namespace ui
