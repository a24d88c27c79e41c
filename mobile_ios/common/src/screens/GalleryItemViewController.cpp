#include "GalleryItemViewController.h"

#include "ConcurrentQueue.h"
#include "Helpers.h"
#include "ImageView.h"
#include "Label.h"
#include "MainLoop.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <mutex>
#include <utility>

namespace {

bool hasPdfExtension(const std::string& path) {
  const auto dot = path.rfind('.');
  return dot != std::string::npos && path.compare(dot + 1, std::string::npos, "pdf") == 0;
}

// The page's slot in points, twice its box as shown; empty for a page the document does not really hold, or of no
// size, which takes no room.
ui::Size pdfSlotSize(const PdfDocument& pdf, int page) {
  double width = pdf.getPageWidth(page + 1);
  double height = pdf.getPageHeight(page + 1);
  if (!std::isfinite(width) || !std::isfinite(height) || width <= 0 || height <= 0) return {};
  if (pdf.getPageRotation(page + 1) % 180 != 0) std::swap(width, height);
  return {std::ceil(2 * width), std::ceil(2 * height)};
}

}  // namespace

// One load of the page's file, run on a thread of the global queue. What it delivers runs on the main loop of the
// page, and only while the page is there: the page, closing, clears the link under the lock, so that nothing is
// posted to it after, and what was posted before finds the link cleared.
struct GalleryItemViewController::Load {
  using Delivery = std::function<void(GalleryItemViewController&)>;

  void deliver(Delivery delivery) {
    std::lock_guard guard(lock);
    if (!page) return;
    loop->post([load = self.lock(), delivery = std::move(delivery)] {
      if (load && load->page) delivery(*load->page);
    });
  }

  void run() {
    if (!pdf) {
      auto decoded = ui::Image::fromFile(path);
      deliver([decoded](GalleryItemViewController& shown) {
        if (decoded) shown.showImage(decoded);
        shown.loadFinished();
      });
      return;
    }
    if (!pdf->open(path)) {
      deliver([](GalleryItemViewController& shown) {
        shown.showDocumentNotShown();
        shown.loadFinished();
      });
      return;
    }
    pdf->setBitDepth(24);
    deliver([](GalleryItemViewController& shown) { shown.layOutPdf(); });
    const int count = pdf->getPagesCount();
    for (int page = 0; page < count && !pdf->cancelled(); ++page) {
      if (pdfSlotSize(*pdf, page).width <= 0) continue;
      ui::ImagePtr rendered;
      if (auto pixels = pdf->getPageImage(page + 1, 0, kPdfZoom)) {
        rendered = imageFromRGB888(std::move(pixels->pixels), pixels->width, pixels->height);
      }
      deliver([page, rendered](GalleryItemViewController& shown) { shown.showPdfPage(page, rendered); });
    }
    pdf->stopRenderer();
    deliver([](GalleryItemViewController& shown) { shown.loadFinished(); });
  }

  std::string path;
  std::shared_ptr<PdfDocument> pdf;
  platform::MainLoop* loop = nullptr;
  std::weak_ptr<Load> self;
  std::mutex lock;
  GalleryItemViewController* page = nullptr;
};

GalleryItemViewController::GalleryItemViewController(std::string filename)
    : ViewController("GalleryItemViewController"), m_filename(std::move(filename)) {
  declareOutlet("scrollView", scrollView);
  declareOutlet("contentView", contentView);
}

GalleryItemViewController::GalleryItemViewController(ui::ImagePtr shown)
    : ViewController("GalleryItemViewController"), image(std::move(shown)) {
  declareOutlet("scrollView", scrollView);
  declareOutlet("contentView", contentView);
}

GalleryItemViewController::~GalleryItemViewController() { stopLoad(); }

void GalleryItemViewController::viewDidLoad() {
  scrollView->setDelegate(this);
  if (image) {
    showImage(image);
    image.reset();
  } else if (!m_filename.empty()) {
    startLoad();
  }
}

void GalleryItemViewController::startLoad() {
  auto load = std::make_shared<Load>();
  load->self = load;
  load->path = m_filename;
  if (hasPdfExtension(m_filename)) {
    m_pdf = std::make_shared<PdfDocument>();
    load->pdf = m_pdf;
  }
  load->loop = &platform::mainLoop();
  load->page = this;
  m_load = load;
  m_loadCut = false;
  platform::ConcurrentQueue::global().async([load] { load->run(); });
}

void GalleryItemViewController::stopLoad() {
  if (!m_load) return;
  {
    std::lock_guard guard(m_load->lock);
    m_load->page = nullptr;
  }
  if (m_pdf) m_pdf->cancel();
  m_load.reset();
  m_loadCut = true;
}

void GalleryItemViewController::loadFinished() { m_load.reset(); }

void GalleryItemViewController::showImage(const ui::ImagePtr& shown) {
  appendImage(shown, 0);
  const ui::Size size = shown->size();
  contentView->setFrame({0, 0, size.width, size.height});
  setContentSize(size);
}

void GalleryItemViewController::showDocumentNotShown() {
  contentView->addSubview(
      notShownSlot({0, 0, kDocumentNotShownSlot.width, kDocumentNotShownSlot.height}, "PDF_DOCUMENT_NOT_SHOWN"));
  contentView->setFrame({0, 0, kDocumentNotShownSlot.width, kDocumentNotShownSlot.height});
  setContentSize(kDocumentNotShownSlot);
}

void GalleryItemViewController::layOutPdf() {
  double width = 0;
  double y = 0;
  const int count = m_pdf->getPagesCount();
  m_slots.assign(static_cast<size_t>(std::max(0, count)), nullptr);
  for (int page = 0; page < count; ++page) {
    const ui::Size slot = pdfSlotSize(*m_pdf, page);
    if (slot.width <= 0) continue;
    width = std::max(width, slot.width);
    appendPage(page, y);
    y += slot.height;
    if (page < count - 1) y += kPageGap;
  }
  contentView->setFrame({0, 0, width, y});
  setContentSize({width, y});
}

void GalleryItemViewController::setContentSize(ui::Size size) {
  scrollView->setContentSize(size);
  if (m_onScreen) updateZoom();
}

void GalleryItemViewController::viewWillAppear(bool) {
  m_onScreen = true;
  // A page that left the screen before it was shown whole shows its file afresh.
  if (m_loadCut && isViewLoaded()) {
    while (!contentView->subviews().empty()) contentView->subviews().back()->removeFromSuperview();
    m_slots.clear();
    scrollView->setMinimumZoomScale(1);
    scrollView->setZoomScale(1);
    m_zoomComputed = false;
    startLoad();
  }
  // The scroll view takes the page's size first: the zoom fits the content into its width.
  view().layoutIfNeeded();
  updateZoom();
}

void GalleryItemViewController::viewDidDisappear(bool) {
  m_onScreen = false;
  stopLoad();
}

void GalleryItemViewController::viewWillLayoutSubviews() { scrollView->setFrame(view().bounds()); }

std::shared_ptr<ui::View> GalleryItemViewController::notShownSlot(const ui::Rect& frame, const char* key) const {
  auto notShown = std::make_shared<ui::Label>(frame);
  notShown->setText(translate(key));
  notShown->setTextAlignment(ui::TextAlignment::kCenter);
  notShown->setNumberOfLines(0);
  notShown->setFontSize(kNotShownFontSize);
  notShown->setTextColor(ui::Color::grey(0.3));
  notShown->setBackgroundColor(ui::Color::grey(0.9));
  return notShown;
}

void GalleryItemViewController::appendPage(int page, double offset) {
  if (!m_pdf || page < 0 || page >= m_pdf->getPagesCount()) return;
  const ui::Size size = pdfSlotSize(*m_pdf, page);
  // White paper until the page arrives.
  auto slot = std::make_shared<ui::View>(ui::Rect{0, offset, size.width, size.height});
  slot->setBackgroundColor(ui::Color::grey(1));
  contentView->addSubview(slot);
  if (static_cast<size_t>(page) < m_slots.size()) m_slots[static_cast<size_t>(page)] = slot;
}

void GalleryItemViewController::showPdfPage(int page, const ui::ImagePtr& rendered) {
  if (page < 0 || static_cast<size_t>(page) >= m_slots.size() || !m_slots[static_cast<size_t>(page)]) return;
  const auto slot = std::exchange(m_slots[static_cast<size_t>(page)], nullptr);
  const auto& shown = contentView->subviews();
  const auto at = std::find(shown.begin(), shown.end(), slot);
  if (at == shown.end()) return;
  const auto position = static_cast<size_t>(at - shown.begin());
  std::shared_ptr<ui::View> filled;
  if (rendered) {
    // A page fitted to the limits renders smaller than its slot, which it fills.
    auto imageView = std::make_shared<ui::ImageView>();
    imageView->setImage(rendered);
    imageView->setContentMode(ui::ContentMode::kAspectFit);
    imageView->setClipsToBounds(false);
    filled = imageView;
  } else {
    filled = notShownSlot({}, "PDF_PAGE_NOT_SHOWN");
  }
  filled->setFrame(slot->frame());
  slot->removeFromSuperview();
  contentView->insertSubview(filled, position);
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
  scrollView->setMaximumZoomScale(1);
  // Content without width (a file not yet shown, or an image that did not decode) stays at scale 1 rather than an
  // infinite one, unzoomed, and is fitted once it has a width.
  if (contentWidth <= 0) {
    scrollView->setMinimumZoomScale(1);
    return;
  }
  const double fitted = static_cast<float>(scrollView->frame().width) / static_cast<float>(contentWidth);
  scrollView->setMinimumZoomScale(fitted);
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
