#include "GalleryItemViewController.h"

#include "Helpers.h"
#include "ImageView.h"
#include "Label.h"

#include <algorithm>
#include <cmath>

namespace {

bool hasPdfExtension(const std::string& path) {
  const auto dot = path.rfind('.');
  return dot != std::string::npos && path.compare(dot + 1, std::string::npos, "pdf") == 0;
}

}  // namespace

GalleryItemViewController::GalleryItemViewController(std::string filename)
    : ViewController("GalleryItemViewController"), m_filename(std::move(filename)) {
  declareOutlet("scrollView", scrollView);
  declareOutlet("contentView", contentView);
  if (!hasPdfExtension(m_filename)) image = ui::Image::fromFile(m_filename);
}

GalleryItemViewController::GalleryItemViewController(ui::ImagePtr shown)
    : ViewController("GalleryItemViewController"), image(std::move(shown)) {
  declareOutlet("scrollView", scrollView);
  declareOutlet("contentView", contentView);
}

void GalleryItemViewController::viewDidLoad() {
  scrollView->setDelegate(this);
  if (image) {
    appendImage(image, 0);
    const ui::Size size = image->size();
    contentView->setFrame({0, 0, size.width, size.height});
    scrollView->setContentSize(size);
    image.reset();
  } else if (hasPdfExtension(m_filename)) {
    loadPdf();
  }
}

void GalleryItemViewController::loadPdf() {
  if (!m_pdf.open(m_filename)) return;
  m_pdf.setBitDepth(24);
  double width = 0;
  double y = 0;
  const int count = m_pdf.getPagesCount();
  for (int page = 0; page < count; ++page) {
    const double pageWidth = m_pdf.getPageWidth(page + 1);
    const double pageHeight = m_pdf.getPageHeight(page + 1);
    // A page the document does not really hold, or of no size, takes no room.
    if (!std::isfinite(pageWidth) || !std::isfinite(pageHeight) || pageWidth <= 0 || pageHeight <= 0) continue;
    width = std::max(width, std::ceil(2 * pageWidth));
    appendPage(page, y);
    y += std::ceil(2 * pageHeight);
    if (page < count - 1) y += kPageGap;
  }
  contentView->setFrame({0, 0, width, y});
  scrollView->setContentSize({width, y});
}

void GalleryItemViewController::viewWillAppear(bool) {
  // The scroll view takes the page's size first: the zoom fits the content into its width.
  view().layoutIfNeeded();
  updateZoom();
}

void GalleryItemViewController::viewWillLayoutSubviews() { scrollView->setFrame(view().bounds()); }

void GalleryItemViewController::appendPage(int page, double offset) {
  if (page < 0 || page >= m_pdf.getPagesCount()) return;
  const ui::Rect slot{0, offset, std::ceil(2 * m_pdf.getPageWidth(page + 1)),
                      std::ceil(2 * m_pdf.getPageHeight(page + 1))};
  auto rendered = m_pdf.getPageImage(page + 1, 0, kPdfZoom);
  ui::ImagePtr pageImage;
  if (rendered) pageImage = imageFromRGB888(std::move(rendered->pixels), rendered->width, rendered->height);
  if (!pageImage) {
    auto notShown = std::make_shared<ui::Label>(slot);
    notShown->setText(translate("PDF_PAGE_NOT_SHOWN"));
    notShown->setTextAlignment(ui::TextAlignment::kCenter);
    notShown->setNumberOfLines(0);
    notShown->setFontSize(kNotShownFontSize);
    notShown->setTextColor(ui::Color::grey(0.3));
    notShown->setBackgroundColor(ui::Color::grey(0.9));
    contentView->addSubview(notShown);
    return;
  }
  // A page fitted to the limits renders smaller than its slot, which it fills.
  appendImage(pageImage, offset);
  contentView->subviews().back()->setFrame(slot);
}

void GalleryItemViewController::appendImage(const ui::ImagePtr& shown, double offset) {
  auto imageView = std::make_shared<ui::ImageView>();
  imageView->setImage(shown);
  const ui::Size size = shown->size();
  imageView->setFrame({0, offset, size.width, size.height});
  imageView->setContentMode(ui::ContentMode::kAspectFit);
  imageView->setClipsToBounds(false);
  contentView->addSubview(imageView);
}

ui::ImagePtr GalleryItemViewController::imageFromRGB888(std::vector<uint8_t> pixels, int width, int height) {
  auto rgb = platform::RgbImage::adopt(std::move(pixels), width, height, static_cast<size_t>(width) * 3);
  if (!rgb) return nullptr;
  return ui::Image::fromRgb(std::move(*rgb));
}

void GalleryItemViewController::updateZoom() {
  if (m_zoomComputed) return;
  const double contentWidth = scrollView->contentSize().width;
  // Content without width (a file that did not open) stays at scale 1 rather than an infinite one.
  const double fitted =
      contentWidth > 0 ? static_cast<float>(scrollView->frame().width) / static_cast<float>(contentWidth) : 1.0;
  scrollView->setMinimumZoomScale(fitted);
  scrollView->setMaximumZoomScale(1);
  scrollView->setZoomScale(fitted);
  m_zoomComputed = true;
}

void GalleryItemViewController::scrollViewDidZoom(ui::ScrollView& scroll) {
  if (scroll.subviews().empty()) return;
  const ui::Size content = scroll.contentSize();
  const ui::Rect bounds = scroll.bounds();
  const double dx = std::max(0.0, (bounds.width - content.width) / 2);
  const double dy = std::max(0.0, (bounds.height - content.height) / 2);
  scroll.subviews().front()->setCenter({content.width / 2 + dx, content.height / 2 + dy});
}
