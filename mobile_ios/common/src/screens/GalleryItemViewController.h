#pragma once

#include "Image.h"
#include "PdfDocument.h"
#include "ScrollView.h"
#include "ViewController.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One page of the gallery: an image file, or every page of a PDF file stacked top to bottom at twice its size,
// in a zooming scroll view that opens fitted to its width.
class GalleryItemViewController : public ui::ViewController, public ui::ScrollViewDelegate {
 public:
  // Points between two PDF pages.
  static constexpr double kPageGap = 16;
  // The zoom, in percent, PDF pages render at: 144 dpi.
  static constexpr int kPdfZoom = 200;
  // The size of the text in the slot of a page that could not be shown: legible once the page is fitted.
  static constexpr double kNotShownFontSize = 40;

  // A file of the photos folder: a PDF file when its name ends in ".pdf" (lower case), else an image file.
  explicit GalleryItemViewController(std::string filename);
  // An image shown as it is.
  explicit GalleryItemViewController(ui::ImagePtr image);

  // The page's position in the gallery; -1 until the gallery sets it.
  int index = -1;
  const std::string& filename() const { return m_filename; }

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillLayoutSubviews() override;

  // Renders the PDF page (from 0) and adds it at the vertical offset, in a slot of twice its size; a page that does
  // not render shows in its slot a text saying so.
  void appendPage(int page, double offset);
  void appendImage(const ui::ImagePtr& image, double offset);
  // An image of the packed R, G, B rows, which it takes over; none when the size does not match the pixels.
  static ui::ImagePtr imageFromRGB888(std::vector<uint8_t> pixels, int width, int height);
  // Fits the content's width into the scroll view, once.
  void updateZoom();

  ui::View* viewForZooming(ui::ScrollView&) override { return contentView.get(); }
  void scrollViewDidZoom(ui::ScrollView& scroll) override;

  // The views of the layout, loaded when needed.
  ui::ScrollView& scroll() { return view(), *scrollView; }
  ui::View& content() { return view(), *contentView; }

 private:
  // Lays out every page of the PDF file; nothing when it does not open.
  void loadPdf();

  std::string m_filename;
  ui::ImagePtr image;
  PdfDocument m_pdf;
  bool m_zoomComputed = false;
  std::shared_ptr<ui::ScrollView> scrollView;
  std::shared_ptr<ui::View> contentView;
};
