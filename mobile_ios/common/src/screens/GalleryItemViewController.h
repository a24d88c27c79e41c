#pragma once

#include "Image.h"
#include "ScrollView.h"
#include "ViewController.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One page of the gallery: an image file, or every page of a PDF file stacked top to bottom at twice its size,
// in a zooming scroll view that opens fitted to its width. The file is decoded, or the document opened and its
// pages rendered, by a load on the gallery's loader (see GalleryItemLoad): the page's slots are laid out once the
// document's page sizes are known, and each is filled, in order, as its page arrives. A file that shows nothing (a
// photo that cannot be read or decoded, a document that does not open or has no page, a folder) gives a page that
// says so. The page cancels its load when it leaves the screen, and loads again should it come back before it was
// done.
class GalleryItemLoad;
class ReceivedFileLoader;

class GalleryItemViewController : public ui::ViewController, public ui::ScrollViewDelegate {
 public:
  // Points between two PDF pages.
  static constexpr double kPageGap = 16;
  // The zoom, in percent, PDF pages render at: 144 dpi.
  static constexpr int kPdfZoom = 200;
  // The size of the text in the slot of a PDF page that could not be shown: legible once the page is fitted.
  static constexpr double kNotShownFontSize = 40;
  // The size of the text of a page that shows nothing, in a slot the size of the screen, unzoomed.
  static constexpr double kPageNotShownFontSize = 20;

  // True for a file name ending in ".pdf" (lower case).
  static bool isPdfFile(const std::string& path);

  // A file of the photos folder: a PDF file when its name ends in ".pdf", else an image file. It loads on the loader
  // given, or on one of its own.
  explicit GalleryItemViewController(std::string filename, std::shared_ptr<ReceivedFileLoader> loader = nullptr);
  // An image shown as it is.
  explicit GalleryItemViewController(ui::ImagePtr image);
  // Cancels a load in progress.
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

  // Adds the slot of the PDF page (from 0) at the vertical offset, of the size the layout gave it: twice the page's
  // size as shown, its rotation applied. The page's image fills it when it arrives.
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
  friend class GalleryItemLoad;

  // Starts decoding the image file, or opening and rendering the PDF file, on the loader.
  void startLoad();
  // Cancels the load in progress: nothing it has yet to deliver reaches this page.
  void stopLoad();
  // What the load delivers, on the main loop.
  void showImage(const ui::ImagePtr& image);
  // The text of the key in a slot the size of the screen.
  void showNotShown(const char* key);
  // The slot of each PDF page, from the first: empty for a page that takes no room.
  void layOutPdf(const std::vector<ui::Size>& slots);
  void showPdfPage(int page, const ui::ImagePtr& image);
  void loadFinished();
  // Sets the content's size and, once on screen, fits it.
  void setContentSize(ui::Size size);
  std::shared_ptr<ui::View> notShownSlot(const ui::Rect& frame, const char* key, double fontSize) const;

  std::string m_filename;
  ui::ImagePtr image;
  std::shared_ptr<ReceivedFileLoader> m_loader;
  bool m_zoomComputed = false;
  bool m_onScreen = false;
  std::shared_ptr<GalleryItemLoad> m_load;
  // A load stopped before it was done: the page loads again when it comes back.
  bool m_loadCut = false;
  // The size of each PDF page's slot, as laid out.
  std::vector<ui::Size> m_slotSizes;
  // The slot of each PDF page, until its image fills it; none for a page that takes no room.
  std::vector<std::shared_ptr<ui::View>> m_slots;
  std::shared_ptr<ui::ScrollView> scrollView;
  std::shared_ptr<ui::View> contentView;
};
