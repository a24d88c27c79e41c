#pragma once

#include "Button.h"
#include "GalleryItemViewController.h"
#include "ImageView.h"
#include "PageViewController.h"
#include "ReceivedFileLoader.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One file of the photos folder.
struct GalleryItem {
  std::string name;
  // The photos folder, "/" and the name.
  std::string path;
  // Seconds since 1970; 0 when the file cannot be examined.
  int64_t modificationTime = 0;
};

// The photos folder's files, oldest first, one page at a time, swiped horizontally; a close button, a share button
// and marks telling whether a page lies before or after the one shown. The pages load their files one at a time,
// on the gallery's own loader, however fast they are swiped past: what loads hold at once is one load's. A photo's
// is its file (at most GalleryItemLoad::kMaximumPhotoSize), the decoder's coefficients of the whole image when it is
// progressive (6 bytes a pixel in 4:4:4) and the picture (3 bytes a pixel): for the largest image an image may
// hold, 40 MP, 120 MB and 360 MB. Closing the gallery, or a page going, never waits for a load: it is stopped, and
// ends on the loader's thread. A document's is a page's bitmap twice, within the pages' limits (PdfLimits), its
// renderer's memory bounded in the helper.
class GalleryViewController : public ui::PageViewController,
                              public ui::PageViewDataSource,
                              public ui::PageViewDelegate {
 public:
  // The pages load on the loader given: one of the gallery's own, of one thread, by default.
  explicit GalleryViewController(std::shared_ptr<ReceivedFileLoader> loader = std::make_shared<ReceivedFileLoader>(1));

  void loadView() override;
  void viewDidLoad() override;
  // Lists the folder again and shows its first page.
  void viewWillAppear(bool animated) override;

  // Reads the photos folder into the items and shows the first; an empty or unreadable folder keeps what was shown.
  void listFiles();
  void updateArrows();
  // A new page for the item; none outside the items.
  std::shared_ptr<GalleryItemViewController> getItemViewController(int index) const;
  // Dismisses the gallery; no file is deleted.
  void onReject();
  // Offers the file shown in a share sheet: a popover anchored on the share button on a tablet.
  void onShare();

  std::shared_ptr<ui::ViewController> pageBefore(ui::PageViewController&, ui::ViewController& page) override;
  std::shared_ptr<ui::ViewController> pageAfter(ui::PageViewController&, ui::ViewController& page) override;
  int presentationCount(ui::PageViewController&) override { return static_cast<int>(m_items.size()); }
  void willTransitionTo(ui::PageViewController&, const std::vector<ui::ViewController*>& pages) override;
  void didFinishAnimating(ui::PageViewController&, bool finished, const std::vector<ui::ViewController*>& previous,
                          bool completed) override;

  const std::vector<GalleryItem>& items() const { return m_items; }
  int currentIndex() const { return m_currentIndex; }

 private:
  std::vector<GalleryItem> m_items;
  // Shared with the pages, which may outlive the gallery for a while.
  std::shared_ptr<ReceivedFileLoader> m_loader;
  int m_currentIndex = -1;
  int m_nextIndex = -1;
  std::shared_ptr<ui::Button> rejectButton;
  std::shared_ptr<ui::Button> shareButton;
  std::shared_ptr<ui::ImageView> leftView;
  std::shared_ptr<ui::ImageView> rightView;
};
