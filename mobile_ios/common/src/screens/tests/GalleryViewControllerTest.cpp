#include "ActivityViewController.h"
#include "GalleryViewController.h"
#include "Helpers.h"
#include "Label.h"
#include "LogCapture.h"
#include "PdfBytes.h"
#include "PdfFixtures.h"
#include "PngCodec.h"
#include "ScreenTest.h"

#include <utime.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Direction = ui::PageViewController::Direction;

// A solid image in PNG.
std::string pngOf(int width, int height, uint8_t red, uint8_t green, uint8_t blue) {
  std::vector<uint8_t> pixels;
  for (int at = 0; at < width * height; ++at) pixels.insert(pixels.end(), {red, green, blue});
  const auto bytes =
      platform::PngCodec::encode(*platform::RgbImage::adopt(std::move(pixels), width, height, width * 3u));
  return {bytes.begin(), bytes.end()};
}

// Red 200 x 100 points at (100, 700), green 100 x 100 at (300, 300), blue 50 x 50 at (0, 0): one a page.
const std::string kThreePages = testing_support::pdfWithPages(
    {"1 0 0 rg 100 700 200 100 re f", "0 1 0 rg 300 300 100 100 re f", "0 0 1 rg 0 0 50 50 re f"});

class GalleryViewControllerTest : public screens_test::ScreenTest {
 protected:
  GalleryViewControllerTest() { fs::create_directories(getPhotosFolder()); }

  // A file of the photos folder with its modification time, in seconds since 1970.
  std::string addPhoto(const std::string& name, const std::string& bytes, time_t modified = 1000) {
    const std::string path = getPhotosFolder() + "/" + name;
    testing_support::writeFile(path, bytes);
    const utimbuf times{modified, modified};
    EXPECT_EQ(utime(path.c_str(), &times), 0);
    return path;
  }

  std::shared_ptr<GalleryViewController> showGallery() {
    auto gallery = std::make_shared<GalleryViewController>();
    gallery->setModalTransitionStyle(ui::ModalTransitionStyle::kFlipHorizontal);
    present(gallery);
    return gallery;
  }

  static GalleryItemViewController* shownPage(GalleryViewController& gallery) {
    const auto pages = gallery.viewControllers();
    return pages.empty() ? nullptr : dynamic_cast<GalleryItemViewController*>(pages.front());
  }

  static bool markShown(GalleryViewController& gallery, const std::string& mark) {
    return !std::dynamic_pointer_cast<ui::View>(gallery.outlet(mark))->isHidden();
  }

  // The page opened on a single file of the folder.
  GalleryItemViewController& openOn(const std::string& name, const std::string& bytes) {
    addPhoto(name, bytes);
    gallery = showGallery();
    EXPECT_NE(shownPage(*gallery), nullptr);
    return *shownPage(*gallery);
  }

  std::shared_ptr<GalleryViewController> gallery;
};

TEST_F(GalleryViewControllerTest, OpensOnTheOldestFileAndSwipesForwardToTheNewest) {
  addPhoto("thirty.png", pngOf(4, 4, 255, 0, 0), 30);
  addPhoto("ten.png", pngOf(4, 4, 0, 255, 0), 10);
  addPhoto("twenty.png", pngOf(4, 4, 0, 0, 255), 20);
  gallery = showGallery();

  ASSERT_EQ(gallery->items().size(), 3u);
  EXPECT_EQ(gallery->items()[0].name, "ten.png");
  EXPECT_EQ(gallery->items()[0].path, getPhotosFolder() + "/ten.png");
  EXPECT_EQ(gallery->items()[0].modificationTime, 10);
  EXPECT_EQ(gallery->items()[1].name, "twenty.png");
  EXPECT_EQ(gallery->items()[2].name, "thirty.png");
  EXPECT_EQ(gallery->presentationCount(*gallery), 3);

  struct Step {
    const char* what;
    Direction direction;
    bool completed;
    bool moved;
    const char* shown;
    int index;
    bool left, right;
  };
  const Step steps[] = {
      {"opened", Direction::kForward, false, false, "ten.png", 0, false, true},
      {"no page before the first", Direction::kReverse, true, false, "ten.png", 0, false, true},
      {"an abandoned swipe", Direction::kForward, false, true, "ten.png", 0, false, true},
      {"a swipe forward", Direction::kForward, true, true, "twenty.png", 1, true, true},
      {"another swipe forward", Direction::kForward, true, true, "thirty.png", 2, true, false},
      {"no page after the last", Direction::kForward, true, false, "thirty.png", 2, true, false},
      {"an abandoned swipe back", Direction::kReverse, false, true, "thirty.png", 2, true, false},
      {"a swipe back", Direction::kReverse, true, true, "twenty.png", 1, true, true},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    if (&step != &steps[0]) {
      EXPECT_EQ(driver->swipe(*gallery, step.direction, step.completed), step.moved);
    }
    ASSERT_NE(shownPage(*gallery), nullptr);
    EXPECT_EQ(shownPage(*gallery)->filename(), getPhotosFolder() + "/" + step.shown);
    EXPECT_EQ(shownPage(*gallery)->index, step.index);
    EXPECT_EQ(gallery->currentIndex(), step.index);
    EXPECT_EQ(markShown(*gallery, "leftView"), step.left);
    EXPECT_EQ(markShown(*gallery, "rightView"), step.right);
  }
}

TEST_F(GalleryViewControllerTest, ControlsSitAtTheirFramesOverThePages) {
  addPhoto("photo.png", pngOf(4, 4, 255, 0, 0));
  for (auto idiom : {platform::DeviceIdiom::kPhone, platform::DeviceIdiom::kTablet}) {
    useIdiom(idiom);
    gallery = showGallery();
    const ui::Rect screen = ui::Window::screenBounds();
    const double w = screen.width, h = screen.height;
    auto reject = driver->outletAs<ui::Button>("rejectButton");
    auto share = driver->outletAs<ui::Button>("shareButton");
    auto left = driver->outletAs<ui::ImageView>("leftView");
    auto right = driver->outletAs<ui::ImageView>("rightView");
    ASSERT_TRUE(reject && share && left && right);
    EXPECT_EQ(reject->frame(), (ui::Rect{8, h - 56, 48, 48}));
    EXPECT_EQ(share->frame(), (ui::Rect{w - 56, h - 56, 48, 48}));
    EXPECT_EQ(left->frame(), (ui::Rect{8, (h - 32) / 2, 32, 32}));
    EXPECT_EQ(right->frame(), (ui::Rect{w - 40, (h - 32) / 2, 32, 32}));
    EXPECT_EQ(reject->image(ui::control_state::kNormal)->name(), "camera_cross.png");
    EXPECT_EQ(reject->image(ui::control_state::kHighlighted)->name(), "camera_cross_focused.png");
    EXPECT_EQ(reject->title(ui::control_state::kNormal), "Close");
    EXPECT_EQ(share->image(ui::control_state::kNormal)->name(), "share.png");
    EXPECT_EQ(share->title(ui::control_state::kNormal), "Share");
    EXPECT_EQ(left->image()->name(), "arrow_left.png");
    EXPECT_EQ(right->image()->name(), "arrow_right.png");
    EXPECT_TRUE(reject->image(ui::control_state::kNormal)->hasPixels());
    EXPECT_FALSE(left->isUserInteractionEnabled());
    EXPECT_FALSE(right->isUserInteractionEnabled());
    // The page lies beneath: a tap on a button reaches the button.
    EXPECT_EQ(window->hitTest({w - 32, h - 32}), share.get());
    EXPECT_EQ(window->hitTest({32, h - 32}), reject.get());
  }
}

TEST_F(GalleryViewControllerTest, AnEmptyOrMissingFolderGivesNoPageAndNoMarks) {
  for (bool missing : {false, true}) {
    SCOPED_TRACE(missing ? "missing" : "empty");
    if (missing) fs::remove_all(getPhotosFolder());
    gallery = showGallery();
    EXPECT_TRUE(gallery->items().empty());
    EXPECT_EQ(shownPage(*gallery), nullptr);
    EXPECT_EQ(gallery->currentIndex(), -1);
    EXPECT_FALSE(markShown(*gallery, "leftView"));
    EXPECT_FALSE(markShown(*gallery, "rightView"));
    // Sharing nothing shows nothing.
    EXPECT_TRUE(driver->tapOutlet("shareButton"));
    EXPECT_EQ(window->topViewController(), gallery.get());
    gallery->dismiss(false);
  }
}

TEST_F(GalleryViewControllerTest, AListingThatFindsNothingKeepsThePreviousListAndPage) {
  addPhoto("one.png", pngOf(4, 4, 255, 0, 0), 10);
  addPhoto("two.png", pngOf(4, 4, 0, 255, 0), 20);
  gallery = showGallery();
  ASSERT_TRUE(driver->swipe(*gallery, Direction::kForward, true));
  GalleryItemViewController* shown = shownPage(*gallery);

  for (bool removeFolder : {false, true}) {
    SCOPED_TRACE(removeFolder ? "folder gone" : "folder emptied");
    for (const auto& entry : fs::directory_iterator(getPhotosFolder())) fs::remove(entry.path());
    if (removeFolder) fs::remove(getPhotosFolder());
    gallery->listFiles();
    gallery->updateArrows();
    ASSERT_EQ(gallery->items().size(), 2u);
    EXPECT_EQ(gallery->items()[1].name, "two.png");
    EXPECT_EQ(shownPage(*gallery), shown);
    EXPECT_EQ(gallery->currentIndex(), 1);
    EXPECT_TRUE(markShown(*gallery, "leftView"));
  }
}

TEST_F(GalleryViewControllerTest, PagesAreMadeOnlyForItems) {
  addPhoto("one.png", pngOf(4, 4, 255, 0, 0), 10);
  addPhoto("two.png", pngOf(4, 4, 0, 255, 0), 20);
  gallery = showGallery();
  EXPECT_EQ(gallery->getItemViewController(2), nullptr);
  EXPECT_EQ(gallery->getItemViewController(-1), nullptr);
  auto page = gallery->getItemViewController(1);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->index, 1);
  EXPECT_EQ(page->filename(), getPhotosFolder() + "/two.png");
}

TEST_F(GalleryViewControllerTest, AnImagePageShowsTheImageAtItsSizeFittedToTheWidth) {
  GalleryItemViewController& page = openOn("photo.png", pngOf(1136, 100, 10, 20, 30));
  ASSERT_EQ(page.content().subviews().size(), 1u);
  auto* image = dynamic_cast<ui::ImageView*>(page.content().subviews().front().get());
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->frame(), (ui::Rect{0, 0, 1136, 100}));
  EXPECT_EQ(image->contentMode(), ui::ContentMode::kAspectFit);
  EXPECT_FALSE(image->clipsToBounds());
  EXPECT_EQ(page.scroll().minimumZoomScale(), 0.5);
  EXPECT_EQ(page.scroll().maximumZoomScale(), 1);
  EXPECT_EQ(page.scroll().zoomScale(), 0.5);
  // Half as high as wide and far lower than the screen: the content sits in the middle of the height.
  EXPECT_EQ(page.content().frame(), (ui::Rect{0, 135, 568, 50}));
  EXPECT_EQ(page.viewForZooming(page.scroll()), &page.content());

  // At full size it is wider than the bounds: only the height is centred.
  page.scroll().setZoomScale(1);
  EXPECT_EQ(page.content().frame(), (ui::Rect{0, 110, 1136, 100}));
}

TEST_F(GalleryViewControllerTest, TheExtensionChoosesAPdfPageOnlyInLowerCase) {
  struct Case {
    const char* name;
    size_t shownPages;
    ui::Size content;
  };
  const Case cases[] = {{"x.PDF", 0, {0, 0}}, {"x.pdf", 3, {1190, 5084}}, {"x.pdf.png", 0, {0, 0}}};
  for (const auto& [name, shownPages, content] : cases) {
    SCOPED_TRACE(name);
    auto page = std::make_shared<GalleryItemViewController>(addPhoto(name, kThreePages));
    EXPECT_EQ(page->content().subviews().size(), shownPages);
    EXPECT_EQ(page->scroll().contentSize(), content);
  }
}

TEST_F(GalleryViewControllerTest, PdfPagesStackAtTwiceTheirSizeSixteenPointsApart) {
  GalleryItemViewController& page = openOn("three.pdf", kThreePages);
  const auto& images = page.content().subviews();
  ASSERT_EQ(images.size(), 3u);
  const double tops[] = {0, 1700, 3400};
  const float fitted = 568.0f / 1190.0f;
  EXPECT_EQ(page.scroll().minimumZoomScale(), fitted);
  EXPECT_EQ(page.scroll().maximumZoomScale(), 1);
  EXPECT_EQ(page.scroll().zoomScale(), fitted);
  // 1190 x 5084 points at that zoom.
  EXPECT_DOUBLE_EQ(page.scroll().contentSize().width, 1190 * page.scroll().zoomScale());
  EXPECT_DOUBLE_EQ(page.scroll().contentSize().height, 5084 * page.scroll().zoomScale());

  struct Probe {
    int page, x, y;
    uint8_t red, green, blue;
  };
  // Pixels of each page's image: points doubled, y from the top of the page (842 points).
  const Probe probes[] = {
      {0, 202, 86, 255, 0, 0},  {0, 598, 282, 255, 0, 0},  {0, 198, 86, 255, 255, 255},
      {1, 602, 886, 0, 255, 0}, {1, 798, 1082, 0, 255, 0}, {1, 602, 1086, 255, 255, 255},
      {2, 2, 1682, 0, 0, 255},  {2, 98, 1586, 0, 0, 255},  {2, 102, 1682, 255, 255, 255},
  };
  for (int index = 0; index < 3; ++index) {
    auto* view = dynamic_cast<ui::ImageView*>(images[index].get());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->frame(), (ui::Rect{0, tops[index], 1190, 1684}));
    ASSERT_TRUE(view->image() && view->image()->rgb());
    const platform::RgbImage& pixels = *view->image()->rgb();
    for (const auto& probe : probes) {
      if (probe.page != index) continue;
      const uint8_t* pixel = pixels.row(probe.y) + probe.x * 3;
      EXPECT_EQ(pixel[0], probe.red) << "page " << index << " at " << probe.x << "," << probe.y;
      EXPECT_EQ(pixel[1], probe.green) << "page " << index << " at " << probe.x << "," << probe.y;
      EXPECT_EQ(pixel[2], probe.blue) << "page " << index << " at " << probe.x << "," << probe.y;
    }
  }
}

// The text in the slot of a page that could not be shown; none when the slot holds something else.
std::optional<std::string> notShownText(const ui::View& slot) {
  const auto* label = dynamic_cast<const ui::Label*>(&slot);
  if (!label) return std::nullopt;
  return label->text();
}

TEST_F(GalleryViewControllerTest, PagesPastTheLimitsShowATextInTheirSlots) {
  // 10 x 10 points, 20 x 20 on the page.
  const testing_support::PdfPage small{"0 0 1 rg 0 0 5 5 re f", "[0 0 10 10]"};
  struct Case {
    const char* name;
    std::vector<testing_support::PdfPage> pages;
    // The pages shown as a text.
    std::vector<size_t> notShown;
    ui::Size content;
  };
  const Case cases[] = {
      // Pages 101 and 102 are past the document's first 100.
      {"102 pages", std::vector<testing_support::PdfPage>(102, small), {100, 101}, {20, 102 * 20 + 101 * 16}},
      // 28 800 x 28 800 pixels would need a zoom of 28 %.
      {"a huge page", {small, {"", "[0 0 14400 14400]"}, small}, {1}, {28800, 20 + 28800 + 20 + 32}},
  };
  for (const auto& [name, pages, notShown, content] : cases) {
    SCOPED_TRACE(name);
    testing_support::LogCapture log;
    const std::string path = addPhoto("limits.pdf", testing_support::pdfBytes(pages));
    auto page = std::make_shared<GalleryItemViewController>(path);
    page->view();
    EXPECT_EQ(page->scroll().contentSize(), content);
    const auto& slots = page->content().subviews();
    ASSERT_EQ(slots.size(), pages.size());
    double top = 0;
    for (size_t index = 0; index < slots.size(); ++index) {
      EXPECT_EQ(slots[index]->frame().y, top) << index;
      const bool shown = std::find(notShown.begin(), notShown.end(), index) == notShown.end();
      EXPECT_EQ(notShownText(*slots[index]),
                shown ? std::nullopt : std::optional<std::string>("This page could not be shown."))
          << index;
      top += slots[index]->frame().height + 16;
    }
    EXPECT_EQ(log.countStartingWith("PDF " + path + ": page "), 1u);
  }
}

TEST_F(GalleryViewControllerTest, AHostilePageIsEndedOnTimeAndShowsATextWhileTheOthersShow) {
  const testing_support::PdfPage light{"0 0 1 rg 0 0 5 5 re f", "[0 0 10 10]"};
  const auto hostile = pdf_fixtures::longStringOperand();
  const std::string path = addPhoto(
      "hostile.pdf",
      pdf_fixtures::document({{light.content, light.mediaBox}, hostile.page, {light.content, light.mediaBox}}));
  testing_support::LogCapture log;
  auto page = std::make_shared<GalleryItemViewController>(path);
  const auto started = std::chrono::steady_clock::now();
  page->view();
  // The opening and each of the three pages within its budget and margin (the hostile page ended at its budget,
  // the helper started again for the last page within that page's).
  EXPECT_LT(std::chrono::steady_clock::now() - started, 4 * (PdfLimits{}.pageTime + std::chrono::milliseconds(300)));

  EXPECT_EQ(page->scroll().contentSize(), (ui::Size{1190, 20 + 1684 + 20 + 2 * 16}));
  const auto& slots = page->content().subviews();
  ASSERT_EQ(slots.size(), 3u);
  EXPECT_EQ(slots[1]->frame(), (ui::Rect{0, 36, 1190, 1684}));
  EXPECT_EQ(notShownText(*slots[1]), "This page could not be shown.");
  EXPECT_EQ(notShownText(*slots[0]), std::nullopt);
  EXPECT_EQ(notShownText(*slots[2]), std::nullopt);
  EXPECT_EQ(slots[2]->frame().y, 36 + 1684 + 16);
  EXPECT_EQ(log.countStartingWith("PDF " + path + ": page 2 not rendered: over its budget of 2000 ms"), 1u);
}

TEST_F(GalleryViewControllerTest, AFileThatDoesNotOpenGivesAnEmptyPageAtZoomOne) {
  for (const char* name : {"broken.pdf", "broken.jpg"}) {
    SCOPED_TRACE(name);
    GalleryItemViewController& page = openOn(name, "neither a PDF nor an image\n");
    EXPECT_TRUE(page.content().subviews().empty());
    EXPECT_EQ(page.scroll().minimumZoomScale(), 1);
    EXPECT_EQ(page.scroll().maximumZoomScale(), 1);
    EXPECT_EQ(page.scroll().zoomScale(), 1);
    gallery->dismiss(false);
    fs::remove(getPhotosFolder() + "/" + name);
  }
}

TEST_F(GalleryViewControllerTest, ShareOffersTheFileShownAndClosingItListsTheFolderAgain) {
  struct Case {
    platform::DeviceIdiom idiom;
    bool popover;
  };
  for (const auto& [idiom, popover] :
       {Case{platform::DeviceIdiom::kPhone, false}, Case{platform::DeviceIdiom::kTablet, true}}) {
    SCOPED_TRACE(popover ? "tablet" : "phone");
    fs::remove_all(getPhotosFolder());
    fs::create_directories(getPhotosFolder());
    useIdiom(idiom);
    addPhoto("first photo.png", pngOf(4, 4, 255, 0, 0), 10);
    const std::string second = addPhoto("second.png", pngOf(4, 4, 0, 255, 0), 20);
    gallery = showGallery();
    ASSERT_TRUE(driver->swipe(*gallery, Direction::kForward, true));

    ASSERT_TRUE(driver->tapOutlet("shareButton"));
    auto* sheet = dynamic_cast<ui::ActivityViewController*>(window->topViewController());
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->items(), std::vector<std::string>{"file://" + second});
    EXPECT_EQ(sheet->hasPopoverAnchor(), popover);
    if (popover) {
      EXPECT_EQ(sheet->popoverAnchorView(), &gallery->view());
      EXPECT_EQ(sheet->popoverAnchorRect(), driver->outletAs<ui::Button>("shareButton", gallery.get())->frame());
    }

    // A file that came meanwhile, older than the others, is the first page once the sheet closes.
    addPhoto("older.png", pngOf(4, 4, 0, 0, 255), 5);
    sheet->close();
    settle();
    EXPECT_EQ(window->topViewController(), gallery.get());
    ASSERT_EQ(gallery->items().size(), 3u);
    EXPECT_EQ(gallery->currentIndex(), 0);
    ASSERT_NE(shownPage(*gallery), nullptr);
    EXPECT_EQ(shownPage(*gallery)->filename(), getPhotosFolder() + "/older.png");
    EXPECT_FALSE(markShown(*gallery, "leftView"));
    EXPECT_TRUE(markShown(*gallery, "rightView"));
  }
}

TEST_F(GalleryViewControllerTest, AFileUrlEncodesWhatAUrlCannotHold) {
  addPhoto("report 1#été.pdf", "%PDF-1.4\n");
  gallery = showGallery();
  ASSERT_TRUE(driver->tapOutlet("shareButton"));
  auto* sheet = dynamic_cast<ui::ActivityViewController*>(window->topViewController());
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->items(),
            std::vector<std::string>{"file://" + getPhotosFolder() + "/report%201%23%C3%A9t%C3%A9.pdf"});
}

TEST_F(GalleryViewControllerTest, CloseDismissesTheGalleryAndDeletesNothing) {
  const std::string path = addPhoto("photo.png", pngOf(4, 4, 255, 0, 0));
  gallery = showGallery();
  ASSERT_EQ(window->topViewController(), gallery.get());
  ASSERT_TRUE(driver->tapOutlet("rejectButton"));
  settle();
  EXPECT_EQ(window->topViewController(), root.get());
  EXPECT_TRUE(fs::exists(path));
}

TEST_F(GalleryViewControllerTest, Screenshots) {
  // An image page: the photo fills the width, the controls over it.
  addPhoto("photo.png", pngOf(1136, 640, 40, 160, 40), 10);
  addPhoto("three.pdf", kThreePages, 20);
  gallery = showGallery();
  auto onImage = screenshot("gallery_image");
  EXPECT_EQ(onImage.width(), 568);
  EXPECT_EQ(onImage.height(), 320);
  const auto photo = screens_test::meanColour(onImage, {200, 100, 160, 100});
  EXPECT_NEAR(photo.red, 40, 2);
  EXPECT_NEAR(photo.green, 160, 2);
  // The close and share tiles are dark, with their white symbols.
  const auto close = screens_test::meanColour(onImage, {8, 264, 48, 48});
  EXPECT_LT(close.green, 140);
  EXPECT_GT(close.green, 30);
  EXPECT_GT(screens_test::meanColour(onImage, {528, 144, 32, 32}).red, 30);

  ASSERT_TRUE(driver->swipe(*gallery, Direction::kForward, true));
  auto onPdf = screenshot("gallery_pdf");
  // The first page at its own 2 pixels a point (the renderer does not scale a zoomed view's subviews): white
  // paper where the photo was.
  const auto paper = screens_test::meanColour(onPdf, {100, 20, 60, 40});
  EXPECT_GT(paper.red, 250);
  EXPECT_GT(paper.blue, 250);
  // Its red rectangle, at 2 pixels a point from (200, 84).
  const auto red = screens_test::meanColour(onPdf, {220, 100, 300, 150});
  EXPECT_GT(red.red, 250);
  EXPECT_LT(red.green, 5);

  ASSERT_TRUE(driver->tapOutlet("shareButton"));
  // The sheet names the file by its path, in this run's temporary folder.
  auto withSheet = screenshot("gallery_share", Reference::kNone);
  EXPECT_EQ(withSheet.width(), 568);
  // The sheet dims the gallery behind it.
  const auto dimmed = screens_test::meanColour(withSheet, {100, 20, 60, 40});
  EXPECT_LT(dimmed.red, paper.red - 20);
}

}  // namespace
