/*
 * Shows one photo or one PDF document in a zooming scroll view. The work on the file happens in a
 * GalleryItemLoad, which hands its results to this page on the main loop: an image, a text, or the
 * page sizes followed by each rendered page. Views go into contentView at their full size,
 * setContentSize passes that size to the scroll view, and updateZoom then fits the width once.
 * Leaving the screen during a load cancels it and sets m_loadCut, which makes viewWillAppear empty
 * the page and start again.
 */
#include "GalleryItemViewController.h"

#include "GalleryItemLoad.h"
#include "Helpers.h"
#include "ImageView.h"
#include "Label.h"
#include "ReceivedFileLoader.h"
#include "Window.h"

#include <algorithm>
#include <utility>

// What follows the last dot decides, compared exactly: "a.b.pdf" is a PDF file, "a.PDF" and
// "a.pdf.jpg" are not. A dot at the very end is fine, since compare accepts a start equal to the
// length and sees an empty rest.
bool GalleryItemViewController::isPdfFile(const std::string& path) {
  const auto dot = path.rfind('.');
  return dot != std::string::npos && path.compare(dot + 1, std::string::npos, "pdf") == 0;
}

GalleryItemViewController::GalleryItemViewController(std::string filename, std::shared_ptr<ReceivedFileLoader> loader)
    : ViewController("GalleryItemViewController"), m_filename(std::move(filename)), m_loader(std::move(loader)) {
  declareOutlet("scrollView", scrollView);
  declareOutlet("contentView", contentView);
}

// Without a file name no load ever starts, so m_loadCut stays false and viewWillAppear never
// empties this page.
GalleryItemViewController::GalleryItemViewController(ui::ImagePtr shown)
    : ViewController("GalleryItemViewController"), image(std::move(shown)) {
  declareOutlet("scrollView", scrollView);
  declareOutlet("contentView", contentView);
}

// The load keeps a plain pointer to this page, which must be cleared before the page goes. As
// cancel belongs on the main loop, the last reference to the page has to be dropped there too.
GalleryItemViewController::~GalleryItemViewController() { stopLoad(); }

void GalleryItemViewController::viewDidLoad() {
  scrollView->setDelegate(this);
  if (image) {
    showImage(image);
    // The image view has the picture by now. The reset comes after showImage, which is given a
    // reference to this very member.
    image.reset();
  } else if (!m_filename.empty()) {
    startLoad();
  }
}

void GalleryItemViewController::startLoad() {
  // A loader made here is kept, so a page that loads again uses the same one.
  if (!m_loader) m_loader = std::make_shared<ReceivedFileLoader>();
  m_load = GalleryItemLoad::start(*this, m_filename, *m_loader);
  m_loadCut = false;
}

// A null m_load means that nothing was started or that the load is done. m_loadCut then stays as
// it was, so a file already shown whole is kept when the page comes back.
void GalleryItemViewController::stopLoad() {
  if (!m_load) return;
  m_load->cancel();
  m_load.reset();
  m_loadCut = true;
}

// Unlike stopLoad, this leaves m_loadCut false: the file is shown and needs no second load.
void GalleryItemViewController::loadFinished() { m_load.reset(); }

// The image must not be null, as its size is read. The content view gets its frame before
// setContentSize, which zooms at once when the page is on screen.
void GalleryItemViewController::showImage(const ui::ImagePtr& shown) {
  appendImage(shown, 0);
  const ui::Size size = shown->size();
  contentView->setFrame({0, 0, size.width, size.height});
  setContentSize(size);
}

void GalleryItemViewController::showNotShown(const char* key) {
  // Fitted, the text shows whole on the smallest screen.
  const ui::Size screen = ui::size(ui::Window::screenBounds());
  contentView->addSubview(notShownSlot({0, 0, screen.width, screen.height}, key, kPageNotShownFontSize));
  contentView->setFrame({0, 0, screen.width, screen.height});
  setContentSize(screen);
}

// Stacks the slots from the top and makes the content as wide as the widest. Two pages of 1190 x
// 1684 start at 0 and at 1684 + 16 = 1700, for a content height of 3384.
void GalleryItemViewController::layOutPdf(const std::vector<ui::Size>& slots) {
  double width = 0;
  double y = 0;
  const int count = static_cast<int>(slots.size());
  // Both vectors are set before the loop because appendPage reads the size from one and stores the
  // slot in the other. They keep an entry for a skipped page, so a page's number stays its index.
  m_slotSizes = slots;
  m_slots.assign(slots.size(), nullptr);
  for (int page = 0; page < count; ++page) {
    const ui::Size slot = slots[static_cast<size_t>(page)];
    if (slot.width <= 0) continue;
    width = std::max(width, slot.width);
    appendPage(page, y);
    y += slot.height;
    if (page < count - 1) y += kPageGap;
  }
  contentView->setFrame({0, 0, width, y});
  setContentSize({width, y});
}

// A result may arrive before the page appears. The fit then waits for viewWillAppear, which lays
// out the view first.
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
    m_slotSizes.clear();
    // The old fit is undone before the new load: with m_zoomComputed still true, updateZoom would
    // return at once and the new content would never be fitted.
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

// Through this, the layoutIfNeeded in viewWillAppear gives the scroll view the width that
// updateZoom divides by.
void GalleryItemViewController::viewWillLayoutSubviews() { scrollView->setFrame(view().bounds()); }

std::shared_ptr<ui::View> GalleryItemViewController::notShownSlot(const ui::Rect& frame, const char* key,
                                                                  double fontSize) const {
  auto notShown = std::make_shared<ui::Label>(frame);
  notShown->setText(translate(key));
  notShown->setTextAlignment(ui::TextAlignment::kCenter);
  // Zero means no limit on lines, so a long translation wraps.
  notShown->setNumberOfLines(0);
  notShown->setFontSize(fontSize);
  notShown->setTextColor(ui::Color::grey(0.3));
  notShown->setBackgroundColor(ui::Color::grey(0.9));
  return notShown;
}

void GalleryItemViewController::appendPage(int page, double offset) {
  if (page < 0 || static_cast<size_t>(page) >= m_slotSizes.size()) return;
  const ui::Size size = m_slotSizes[static_cast<size_t>(page)];
  // White paper until the page arrives.
  auto slot = std::make_shared<ui::View>(ui::Rect{0, offset, size.width, size.height});
  slot->setBackgroundColor(ui::Color::grey(1));
  contentView->addSubview(slot);
  if (static_cast<size_t>(page) < m_slots.size()) m_slots[static_cast<size_t>(page)] = slot;
}

// Replaces a page's blank slot with its image, or with a text when rendering gave none. A null
// slot means that the page takes no room or was filled already, and the call does nothing.
void GalleryItemViewController::showPdfPage(int page, const ui::ImagePtr& rendered) {
  if (page < 0 || static_cast<size_t>(page) >= m_slots.size() || !m_slots[static_cast<size_t>(page)]) return;
  const auto slot = std::exchange(m_slots[static_cast<size_t>(page)], nullptr);
  const auto& shown = contentView->subviews();
  const auto at = std::find(shown.begin(), shown.end(), slot);
  if (at == shown.end()) return;
  // Kept as a number because removing the slot changes the list of subviews. A slot at position 2
  // is taken out and its replacement goes in at 2, so the pages keep their order.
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
    filled = notShownSlot({}, "PDF_PAGE_NOT_SHOWN", kNotShownFontSize);
  }
  // Either kind of view gets its place only here; the label above was made with an empty frame.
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
  // The rows are packed, so the stride is three bytes a pixel: a picture 640 wide has rows of 1920
  // bytes, and 480 of them take 921,600.
  auto rgb = platform::RgbImage::adopt(std::move(pixels), width, height, static_cast<size_t>(width) * 3);
  if (!rgb) return nullptr;
  return ui::Image::fromRgb(std::move(*rgb));
}

// Fits once: after that m_zoomComputed keeps a later appearance from undoing the user's own zoom.
// Content 1190 wide in a scroll view 375 wide gets the scale 375 / 1190, about 0.315, which is
// also the smallest allowed.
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

// Centres content smaller than the scroll view. With bounds 667 high and content 530 high, dy is
// 68.5 and the centre lies at 265 + 68.5 = 333.5, half of 667. For larger content dx and dy are 0,
// and it starts at the top left corner.
void GalleryItemViewController::scrollViewDidZoom(ui::ScrollView& scroll) {
  if (scroll.subviews().empty()) return;
  const ui::Size content = scroll.contentSize();
  const ui::Rect bounds = scroll.bounds();
  const double dx = std::max(0.0, (bounds.width - content.width) / 2);
  const double dy = std::max(0.0, (bounds.height - content.height) / 2);
  scroll.subviews().front()->setCenter({content.width / 2 + dx, content.height / 2 + dy});
}
