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
// in a zooming scroll view that opens fitted to its width. The file is decoded, or the document opened and its
// pages rendered, beside the main loop: the page's slots are laid out once the document's page sizes are known,
// and each is filled, in order, as its page arrives. The page stops loading when it leaves the screen, and loads
// again should it come back before it was done.
class GalleryItemViewController : public ui::ViewController, public ui::ScrollViewDelegate {
 public:
  // Points between two PDF pages.
  static constexpr double kPageGap = 16;
  // The zoom, in percent, PDF pages render at: 144 dpi.
  static constexpr int kPdfZoom = 200;
  // The size of the text in the slot of a page that could not be shown: legible once the page is fitted.
  static constexpr double kNotShownFontSize = 40;
  // The slot that says a document could not be shown: an A4 page at twice its size.
  static constexpr ui::Size kDocumentNotShownSlot{1190, 1684};

  // A file of the photos folder: a PDF file when its name ends in ".pdf" (lower case), else an image file.
  explicit GalleryItemViewController(std::string filename);
  // An image shown as it is.
  explicit GalleryItemViewController(ui::ImagePtr image);
  // Ends a load in progress and its renderer.
  ~GalleryItemViewController() override;

  // The page's position in the gallery; -1 until the gallery sets it.
  int index = -1;
  const std::string& filename() const { return m_filename; }
  // True from when the view loads until the file is shown, or the page left the screen.
  bool isLoading() const { return m_load != nullptr; }

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  void viewWillLayoutSubviews() override;

  // Adds the slot of the PDF page (from 0) at the vertical offset: twice the page's size as shown, its rotation
  // applied. The page's image fills it when it arrives.
  void appendPage(int page, double offset);
  void appendImage(const ui::ImagePtr& image, double offset);
  // An image of the packed R, G, B rows, which it takes over; none when the size does not match the pixels.
  static ui::ImagePtr imageFromRGB888(std::vector<uint8_t> pixels, int width, int height);
  // Fits the content's width into the scroll view, once the content has a width.
  void updateZoom();

  ui::View* viewForZooming(ui::ScrollView&) override { return contentView.get(); }
  void scrollViewDidZoom(ui::ScrollView& scroll) override;

  // The views of the layout, loaded when needed.
  ui::ScrollView& scroll() { return view(), *scrollView; }
  ui::View& content() { return view(), *contentView; }

 private:
  struct Load;

  // Starts decoding the image file, or opening and rendering the PDF file, beside the main loop.
  void startLoad();
  // Ends the load in progress: nothing it has yet to deliver reaches this page, and its renderer ends at once.
  void stopLoad();
  // What the load delivers, on the main loop.
  void showImage(const ui::ImagePtr& image);
  void showDocumentNotShown();
  void layOutPdf();
  void showPdfPage(int page, const ui::ImagePtr& image);
  void loadFinished();
  // Sets the content's size and, once on screen, fits it.
  void setContentSize(ui::Size size);
  std::shared_ptr<ui::View> notShownSlot(const ui::Rect& frame, const char* key) const;

  std::string m_filename;
  ui::ImagePtr image;
  std::shared_ptr<PdfDocument> m_pdf;
  bool m_zoomComputed = false;
  bool m_onScreen = false;
  std::shared_ptr<Load> m_load;
  // A load stopped before it was done: the page loads again when it comes back.
  bool m_loadCut = false;
  // The slot of each PDF page, until its image fills it; none for a page that takes no room.
  std::vector<std::shared_ptr<ui::View>> m_slots;
  std::shared_ptr<ui::ScrollView> scrollView;
  std::shared_ptr<ui::View> contentView;
};
