/*
 * Lets the user swipe through the files of the photos folder and share the one shown. Each
 * appearance reads the folder again and, if it finds files, starts at the oldest. From there
 * pageBefore and pageAfter make the neighbours on request, working from the index each page
 * carries. A swipe is followed in two steps: willTransitionTo notes its target in m_nextIndex, and
 * didFinishAnimating makes that the current index once the swipe is completed. The current index
 * decides which arrows show and which file is shared.
 */
#include "GalleryViewController.h"

#include "ActivityViewController.h"
#include "DeviceInfo.h"
#include "FileOps.h"
#include "Helpers.h"
#include "Window.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace {

// A file URL of the path: bytes other than letters, digits, "-._~" and "/" are percent-encoded.
std::string fileUrl(const std::string& path) {
  static const char digits[] = "0123456789ABCDEF";
  std::string url = "file://";
  // The byte is taken as unsigned because std::isalnum is undefined for negative values other than
  // EOF, and because the shift below must give an index from 0 to 15.
  for (unsigned char byte : path) {
    if (std::isalnum(byte) || byte == '-' || byte == '.' || byte == '_' || byte == '~' || byte == '/') {
      url += static_cast<char>(byte);
    } else {
      url += '%';
      url += digits[byte >> 4];
      url += digits[byte & 0x0F];
    }
  }
  return url;
}

// A controller that is not a gallery page gives -1, as does a page whose index was never set; the
// callers take a negative index as no position.
int indexOf(const ui::ViewController& page) {
  const auto* item = dynamic_cast<const GalleryItemViewController*>(&page);
  return item ? item->index : -1;
}

}  // namespace

// The loader is handed to each page made here. Were it null, each page would make its own, and the
// loads would no longer wait for one another.
GalleryViewController::GalleryViewController(std::shared_ptr<ReceivedFileLoader> loader)
    : m_loader(std::move(loader)) {
  setDataSource(this);
  setDelegate(this);
  declareOutlet("rejectButton", rejectButton);
  declareOutlet("shareButton", shareButton);
  declareOutlet("leftView", leftView);
  declareOutlet("rightView", rightView);
}

void GalleryViewController::loadView() { setView(std::make_shared<ui::View>(ui::Window::screenBounds())); }

void GalleryViewController::viewDidLoad() {
  const ui::Rect bounds = view().bounds();
  const double w = bounds.width;
  const double h = bounds.height;

  // The buttons are 48 points wide and high, 8 from the edges, hence the 56: in a view 667 high
  // they start at 611 and end at 659.
  rejectButton = std::make_shared<ui::Button>(ui::Rect{8, h - 56, 48, 48});
  rejectButton->setImage(ui::Image::named("camera_cross.png"));
  rejectButton->setImage(ui::Image::named("camera_cross_focused.png"), ui::control_state::kHighlighted);
  rejectButton->setTitle(translate("REJECT"));
  rejectButton->addAction(ui::control_event::kTouchUpInside,
                          "onReject:", [this](ui::Control&, const ui::Event*) { onReject(); });
  view().addSubview(rejectButton);

  shareButton = std::make_shared<ui::Button>(ui::Rect{w - 56, h - 56, 48, 48});
  shareButton->setImage(ui::Image::named("share.png"));
  shareButton->setTitle(translate("SHARE"));
  shareButton->addAction(ui::control_event::kTouchUpInside,
                         "onShare:", [this](ui::Control&, const ui::Event*) { onShare(); });
  view().addSubview(shareButton);

  leftView = std::make_shared<ui::ImageView>(ui::Rect{8, (h - 32) / 2, 32, 32});
  leftView->setImage(ui::Image::named("arrow_left.png"));
  rightView = std::make_shared<ui::ImageView>(ui::Rect{w - 40, (h - 32) / 2, 32, 32});
  rightView->setImage(ui::Image::named("arrow_right.png"));
  // The marks take no touches, so one that lands on them goes to what lies beneath. They stay
  // hidden until updateArrows knows the position.
  for (const auto& mark : {leftView, rightView}) {
    mark->setUserInteractionEnabled(false);
    mark->setHidden(true);
    view().addSubview(mark);
  }
}

// The order matters: updateArrows needs the index and items that listFiles sets, and the base
// class is told last, when the first page is already in place.
void GalleryViewController::viewWillAppear(bool animated) {
  listFiles();
  updateArrows();
  PageViewController::viewWillAppear(animated);
}

void GalleryViewController::listFiles() {
  const std::string folder = getPhotosFolder();
  auto names = platform::fileops::listFolder(folder);
  // Returning before the clear keeps the items, the index and the page shown in step with one
  // another.
  if (!names || names->empty()) return;
  m_items.clear();
  for (const auto& name : *names) {
    const std::string path = folder + "/" + name;
    m_items.push_back({name, path, getFileModificationTime(path)});
  }
  // Files with equal times keep the order of the listing. A file that could not be examined has
  // the time 0 and so sorts ahead of those with a later time.
  std::stable_sort(m_items.begin(), m_items.end(),
                   [](const GalleryItem& a, const GalleryItem& b) { return a.modificationTime < b.modificationTime; });
  // Never null, since an empty listing returned above. The current index is set directly because
  // no swipe leads to this page.
  auto first = getItemViewController(0);
  m_currentIndex = 0;
  setViewControllers({first}, Direction::kForward, false);
}

// The count is signed so that count - 2 may go below zero: with one file it is -1, and index 0
// hides both arrows. With three files, index 0 shows the right arrow, 1 both and 2 the left.
void GalleryViewController::updateArrows() {
  const int count = static_cast<int>(m_items.size());
  leftView->setHidden(m_currentIndex < 1);
  rightView->setHidden(m_currentIndex < 0 || m_currentIndex > count - 2);
}

std::shared_ptr<GalleryItemViewController> GalleryViewController::getItemViewController(int index) const {
  if (index < 0 || index >= static_cast<int>(m_items.size())) return nullptr;
  auto page = std::make_shared<GalleryItemViewController>(m_items[static_cast<size_t>(index)].path, m_loader);
  // Without its index the page would stay at -1, and neither neighbour could be found from it.
  page->index = index;
  return page;
}

std::shared_ptr<ui::ViewController> GalleryViewController::pageBefore(ui::PageViewController&,
                                                                      ui::ViewController& page) {
  const int index = indexOf(page);
  if (index <= 0) return nullptr;
  return getItemViewController(index - 1);
}

std::shared_ptr<ui::ViewController> GalleryViewController::pageAfter(ui::PageViewController&,
                                                                     ui::ViewController& page) {
  const int index = indexOf(page);
  // The size is cast before the subtraction: for no items this gives -1, where the unsigned size
  // would wrap to a huge number.
  if (index < 0 || index >= static_cast<int>(m_items.size()) - 1) return nullptr;
  return getItemViewController(index + 1);
}

void GalleryViewController::willTransitionTo(ui::PageViewController&, const std::vector<ui::ViewController*>& pages) {
  if (pages.empty() || !pages.front()) return;
  const int index = indexOf(*pages.front());
  // Only noted, not yet made current, because the user may still let the swipe fall back.
  if (index >= 0) m_nextIndex = index;
}

void GalleryViewController::didFinishAnimating(ui::PageViewController&, bool, const std::vector<ui::ViewController*>&,
                                               bool completed) {
  // After an abandoned swipe the old page is still shown, so the index, the arrows and the file to
  // share stay as they were.
  if (!completed) return;
  m_currentIndex = m_nextIndex;
  updateArrows();
}

void GalleryViewController::onReject() { dismiss(true); }

void GalleryViewController::onShare() {
  // The index is -1 until a listing has found a file; there is nothing to share before that.
  if (m_currentIndex < 0 || m_currentIndex >= static_cast<int>(m_items.size())) return;
  auto sheet = std::make_shared<ui::ActivityViewController>(
      std::vector<std::string>{fileUrl(m_items[static_cast<size_t>(m_currentIndex)].path)});
  if (platform::DeviceInfo::current().idiom() == platform::DeviceIdiom::kTablet) {
    // On an iPad the sheet appears as a popover, which needs a place to point at. The button is a
    // direct subview of this view, so its frame is in the right coordinates.
    sheet->setPopoverAnchor(viewHandle(), shareButton->frame());
  }
  present(sheet, true);
}
