#include "ActivityViewController.h"
#include "AllocationCounter.h"
#include "FileOps.h"
#include "GalleryItemLoad.h"
#include "GalleryViewController.h"
#include "Helpers.h"
#include "JpegCodec.h"
#include "Label.h"
#include "LogCapture.h"
#include "MachineLoad.h"
#include "MainLoopDriver.h"
#include "PdfBytes.h"
#include "PdfDocument.h"
#include "PdfFixtures.h"
#include "PngCodec.h"
#include "ReceivedFileLoader.h"
#include "ScreenTest.h"
#include "TestSeam.h"
#include "Window.h"

#include <dirent.h>
#include <malloc.h>
#include <sys/stat.h>
#include <time.h>
#include <turbojpeg.h>
#include <unistd.h>
#include <utime.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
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

// Threads that keep busy every core this process may run on while they live. The machine's count would put many
// threads on each core of a run confined to a few, starving the renderer far more than a busy machine does.
class BusyCores {
 public:
  BusyCores() {
    const auto cores = static_cast<int>(std::ceil(consultation::RunCores::ofThisThread().cores));
    for (int core = 0; core < cores; ++core) {
      threads.emplace_back([this] {
        while (!done.load(std::memory_order_relaxed)) {
        }
      });
    }
  }
  ~BusyCores() {
    done = true;
    for (auto& thread : threads) thread.join();
  }
  BusyCores(const BusyCores&) = delete;
  BusyCores& operator=(const BusyCores&) = delete;

 private:
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
};

// The longest turn of the main loop seen, on the wall clock and in the main thread's processor time.
struct Turns {
  std::chrono::nanoseconds wall{0};
  std::chrono::nanoseconds processor{0};
  int count = 0;

  // Runs the step as one turn.
  template <typename Step>
  void time(Step step) {
    const auto started = std::chrono::steady_clock::now();
    const auto spent = testing_support::processorTime();
    step();
    wall = std::max<std::chrono::nanoseconds>(wall, std::chrono::steady_clock::now() - started);
    processor = std::max(processor, testing_support::processorTime() - spent);
    ++count;
  }
};

// The bounds of a turn, which are what the tests using them are about. The main loop only adds views: a turn costs
// it milliseconds of processor time (under 40 ms under AddressSanitizer on a loaded machine), far under the first
// bound, and little more on the wall clock. A turn that decoded a photo itself would pass the first bound; one that
// waited on the renderer, another process, costs the main thread no processor time, and only the wall clock shows
// it: it lasts as long as the hostile page renders, the page's whole budget when the page ends at it. Half of that
// leaves a machine twice as slow and loaded room to set the main thread aside for a while.
constexpr auto kTurnProcessorBound = std::chrono::milliseconds(100);
const auto kTurnWallBound = PdfLimits{}.pageTime / 2;

// The process ids of this process's renderer helpers.
std::vector<pid_t> runningHelpers() {
  std::vector<pid_t> helpers;
  DIR* processes = opendir("/proc");
  if (!processes) return helpers;
  while (const dirent* entry = readdir(processes)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto nameStart = line.find('(');
    const auto nameEnd = line.rfind(')');
    if (nameStart == std::string::npos || nameEnd == std::string::npos || nameEnd + 4 >= line.size()) continue;
    const char state = line[nameEnd + 2];
    const pid_t parent = static_cast<pid_t>(std::atoi(line.c_str() + nameEnd + 4));
    if (line.compare(nameStart + 1, nameEnd - nameStart - 1, "pdf_page_helper") == 0 && parent == getpid() &&
        state != 'Z') {
      helpers.push_back(pid);
    }
  }
  closedir(processes);
  return helpers;
}

// The text in the slot of a page that could not be shown; none when the slot holds something else.
std::optional<std::string> notShownText(const ui::View& slot) {
  const auto* label = dynamic_cast<const ui::Label*>(&slot);
  if (!label) return std::nullopt;
  return label->text();
}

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

  // Runs the main loop until the page has shown its file. A page may take the wall-clock bound of its budget
  // between two deliveries: its opening or one page, each at most wallTimesCpu times the page's budget.
  bool waitForLoad(GalleryItemViewController& page) {
    return testing_support::runUntil(
        *loop, *clock, [&page] { return !page.isLoading(); }, std::chrono::hours(1),
        2 * PdfLimits{}.wallTimesCpu * PdfLimits{}.pageTime);
  }

  // The page opened on a single file of the folder, once it shows the file.
  GalleryItemViewController& openOn(const std::string& name, const std::string& bytes) {
    addPhoto(name, bytes);
    gallery = showGallery();
    EXPECT_NE(shownPage(*gallery), nullptr);
    EXPECT_TRUE(waitForLoad(*shownPage(*gallery)));
    return *shownPage(*gallery);
  }

  // The gallery opened on a folder of one entry, which make makes at the path given, once its page has loaded; none
  // when no page shows.
  GalleryItemViewController* openOnEntry(const std::string& entry,
                                         const std::function<void(const std::string&)>& make) {
    fs::remove_all(getPhotosFolder());
    fs::create_directories(getPhotosFolder());
    make(getPhotosFolder() + "/" + entry);
    gallery = showGallery();
    GalleryItemViewController* page = shownPage(*gallery);
    if (page) {
      EXPECT_TRUE(waitForLoad(*page));
    }
    return page;
  }

  // Runs the main loop, a turn at a time, until the condition holds; false when no turn came for the time-out.
  bool runTurnsUntil(const std::function<bool()>& condition, Turns& turns) {
    const auto timeout = 2 * PdfLimits{}.wallTimesCpu * PdfLimits{}.pageTime;
    while (!condition()) {
      const bool due = testing_support::waitUntil(
          [&] {
            const auto next = loop->nextDeadline();
            return next && *next <= clock->now();
          },
          std::chrono::duration_cast<std::chrono::milliseconds>(timeout));
      if (!due) return false;
      turns.time([&] { loop->runUntilIdle(); });
    }
    return true;
  }

  // A page of the file, its view loaded, once it shows the file.
  std::shared_ptr<GalleryItemViewController> loadedPage(const std::string& path) {
    auto page = std::make_shared<GalleryItemViewController>(path);
    page->view();
    EXPECT_TRUE(waitForLoad(*page));
    return page;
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
  // Another name is an image's: a document does not decode as one, and its page says so.
  const ui::Size screen = ui::size(ui::Window::screenBounds());
  struct Case {
    const char* name;
    size_t slots;
    ui::Size content;
    std::optional<std::string> text;
  };
  const Case cases[] = {{"x.PDF", 1, screen, "This photo could not be shown."},
                        {"x.pdf", 3, {1190, 5084}, std::nullopt},
                        {"x.pdf.png", 1, screen, "This photo could not be shown."}};
  for (const auto& [name, slots, content, text] : cases) {
    SCOPED_TRACE(name);
    auto page = loadedPage(addPhoto(name, kThreePages));
    ASSERT_EQ(page->content().subviews().size(), slots);
    EXPECT_EQ(page->scroll().contentSize(), content);
    EXPECT_EQ(notShownText(*page->content().subviews().front()), text);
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
    auto page = loadedPage(path);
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

TEST_F(GalleryViewControllerTest, AHostilePageIsEndedAndShowsATextWhileTheOthersShow) {
  const testing_support::PdfPage light{"0 0 1 rg 0 0 5 5 re f", "[0 0 10 10]"};
  const auto hostile = pdf_fixtures::longStringOperand();
  const std::string path = addPhoto(
      "hostile.pdf",
      pdf_fixtures::document({{light.content, light.mediaBox}, hostile.page, {light.content, light.mediaBox}}));
  testing_support::LogCapture log;
  auto page = loadedPage(path);

  EXPECT_EQ(page->scroll().contentSize(), (ui::Size{1190, 20 + 1684 + 20 + 2 * 16}));
  const auto& slots = page->content().subviews();
  ASSERT_EQ(slots.size(), 3u);
  EXPECT_EQ(slots[1]->frame(), (ui::Rect{0, 36, 1190, 1684}));
  EXPECT_EQ(notShownText(*slots[1]), "This page could not be shown.");
  EXPECT_EQ(notShownText(*slots[0]), std::nullopt);
  EXPECT_EQ(notShownText(*slots[2]), std::nullopt);
  EXPECT_EQ(slots[2]->frame().y, 36 + 1684 + 16);
  // Ended at its budget, or at the wall clock's bound on a machine too loaded to give it its processor time.
  EXPECT_EQ(log.countStartingWith("PDF " + path + ": page 2 not rendered: "), 1u);
}

TEST_F(GalleryViewControllerTest, EveryEntryThatShowsNothingSaysSoOnTheWholeScreen) {
  const auto jpeg =
      platform::JpegCodec::encode(*platform::RgbImage::adopt(std::vector<uint8_t>(64 * 48 * 3, 128), 64, 48, 64 * 3));
  const std::string photo(jpeg.begin(), jpeg.end());
  const std::string header = photo.substr(0, photo.find("\xFF\xDA"));
  const auto file = [](std::string bytes) {
    return [bytes](const std::string& path) { testing_support::writeFile(path, bytes); };
  };
  struct Case {
    const char* name;
    const char* entry;
    std::function<void(const std::string& path)> make;
    const char* text;
    // What is logged after the entry's path.
    std::string logged;
  };
  const Case cases[] = {
      {"a folder", "folder", [](const std::string& path) { fs::create_directory(path); },
       "This is a folder: it cannot be shown.", " not shown: it is a folder"},
      {"a folder named as a document", "folder.pdf", [](const std::string& path) { fs::create_directory(path); },
       "This is a folder: it cannot be shown.", " not shown: it is a folder"},
      {"an empty file", "empty.jpg", file(""), "This photo could not be shown.", " not shown: it does not decode"},
      {"not an image", "text.jpg", file("neither a PDF nor an image\n"), "This photo could not be shown.",
       " not shown: it does not decode"},
      {"a truncated photo", "truncated.jpg", file(photo.substr(0, photo.size() / 2)), "This photo could not be shown.",
       " not shown: it does not decode"},
      {"a photo's header alone", "header.jpg", file(header), "This photo could not be shown.",
       " not shown: it does not decode"},
      {"a photo over the size bound, refused unread", "huge.jpg",
       [&photo](const std::string& path) {
         testing_support::writeFile(path, photo);
         fs::resize_file(path, GalleryItemLoad::kMaximumPhotoSize + 1);
       },
       "This photo could not be shown.", " not shown: it is longer than 120000000 bytes"},
      {"a link, never followed", "link.jpg",
       [&photo](const std::string& path) {
         testing_support::writeFile(path + ".target", photo);
         fs::create_symlink(path + ".target", path);
       },
       "This photo could not be shown.", " not shown: it is a symbolic link"},
      {"a FIFO", "fifo.jpg", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); },
       "This photo could not be shown.", " not shown: it is no regular file"},
      {"a document with no page", "empty.pdf", file(testing_support::pdfBytes({})),
       "This document has no page to show.", ": no page to show (0 pages)"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const std::string path = getPhotosFolder() + "/" + test.entry;
    testing_support::LogCapture log;
    GalleryItemViewController* shown = openOnEntry(test.entry, test.make);
    ASSERT_NE(shown, nullptr);
    GalleryItemViewController& page = *shown;
    ASSERT_EQ(page.content().subviews().size(), 1u);
    const ui::View& slot = *page.content().subviews().front();
    EXPECT_EQ(notShownText(slot), test.text);
    // The screen's size, unzoomed: the text is seen whole, without scrolling.
    EXPECT_EQ(slot.frame(), ui::Window::screenBounds());
    EXPECT_EQ(page.scroll().frame(), ui::Window::screenBounds());
    EXPECT_EQ(page.scroll().zoomScale(), 1);
    EXPECT_EQ(page.scroll().contentSize(), ui::size(ui::Window::screenBounds()));
    // Once: "Gallery: photo <path> not shown: ...", "Gallery: <path> not shown: ..." or "PDF <path>: ...".
    const auto lines = log.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& line) {
                              return line.find(path + test.logged) != std::string::npos &&
                                     (line.starts_with("Gallery: ") || line.starts_with("PDF "));
                            }),
              1)
        << testing::PrintToString(lines);
    if (std::string(test.name) == "not an image") screenshot("gallery_photo_not_shown");
    gallery->dismiss(false);
  }
}

TEST_F(GalleryViewControllerTest, TheTextsOfPagesThatShowNothingAreInEveryShippedLanguage) {
  const fs::path translations = bundle.path() / "translations";
  for (const char* language : {"common.txt", "common_fr.txt"}) {
    std::ifstream stream(translations / language);
    const std::string content((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(content.empty()) << language;
    for (const char* key : {"PDF_PAGE_NOT_SHOWN", "PDF_DOCUMENT_NOT_SHOWN", "PDF_DOCUMENT_TOO_LARGE",
                            "PDF_DOCUMENT_NO_PAGE", "GALLERY_PHOTO_NOT_SHOWN", "GALLERY_FOLDER_NOT_SHOWN"}) {
      EXPECT_NE(content.find("\n\"" + std::string(key) + "\" = \""), std::string::npos) << language << ": " << key;
    }
  }
}

TEST_F(GalleryViewControllerTest, ADocumentThatDoesNotOpenShowsOneSlotSayingSo) {
  const std::string onePage = testing_support::pdfWithPages({"0 0 1 rg 0 0 50 50 re f"});
  struct Case {
    const char* name;
    std::string bytes;
    // The helper program, when not the built one.
    std::string helper;
    const char* logged;
    const char* shown = "This document could not be shown.";
  };
  const Case cases[] = {
      {"not a PDF", "neither a PDF nor an image\n", "", " not opened: not a PDF document"},
      {"an empty file", "", "", " not opened: not a PDF document"},
      {"over the size bound", onePage, "",
       " not opened: 67108865 bytes, over the 67108864 a received document may hold"},
      {"no helper", onePage, "/nonexistent/pdf_page_helper", " not opened: the renderer did not start"},
      {"a helper that cannot run", onePage, getPhotosFolder() + "/../not a program",
       " not opened: the renderer did not start"},
      // At the default limits, in every build: the renderer ends at the failed allocation, with no report.
      {"a cross-reference past the renderer's memory", pdf_fixtures::crossReferencePastTheMemory(), "",
       " not opened: too large to show, past the renderer's 1073741824 bytes of memory",
       "This document is too large to show."},
  };
  for (const auto& [name, bytes, helper, logged, shown] : cases) {
    SCOPED_TRACE(name);
    const std::string path = addPhoto("document.pdf", bytes);
    if (std::string(name) == "over the size bound") fs::resize_file(path, PdfDocument::kMaximumFileSize + 1);
    if (!helper.empty()) {
      testing_support::writeFile(helper, "#!/bin/sh\n");
      PdfDocument::setHelperProgram(helper);
    }
    testing_support::LogCapture log;
    gallery = showGallery();
    ASSERT_NE(shownPage(*gallery), nullptr);
    GalleryItemViewController& page = *shownPage(*gallery);
    EXPECT_TRUE(waitForLoad(page));
    PdfDocument::setHelperProgram(VISIO_PDF_HELPER);
    ASSERT_EQ(page.content().subviews().size(), 1u);
    EXPECT_EQ(notShownText(*page.content().subviews().front()), shown);
    EXPECT_EQ(page.content().subviews().front()->frame(), ui::Window::screenBounds());
    EXPECT_EQ(page.scroll().zoomScale(), 1);
    EXPECT_TRUE(log.contains("PDF " + path + logged));
    gallery->dismiss(false);
    fs::remove(path);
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
  ASSERT_TRUE(waitForLoad(*shownPage(*gallery)));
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
  ASSERT_TRUE(waitForLoad(*shownPage(*gallery)));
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

TEST_F(GalleryViewControllerTest, HostilePagesRenderBesideTheMainLoopAndClosingEndsTheirHelperAtOnce) {
  const pdf_fixtures::Page light{"0 0 1 rg 0 0 50 50 re f"};
  const auto hostile = pdf_fixtures::longStringOperand();
  const auto other = pdf_fixtures::longArrayOperand();
  const std::string path =
      addPhoto("hostile.pdf", pdf_fixtures::document({light, hostile.page, light, other.page, light}));
  testing_support::LogCapture log;
  Turns turns;
  turns.time([&] { gallery = showGallery(); });
  GalleryItemViewController* page = shownPage(*gallery);
  ASSERT_NE(page, nullptr);
  const auto& slots = page->content().subviews();
  const auto filled = [&](size_t slot) {
    return slots.size() == 5 &&
           (dynamic_cast<ui::ImageView*>(slots[slot].get()) || notShownText(*slots[slot]).has_value());
  };
  // The first hostile page ends at one of its limits (its budget, or its memory bound on a machine fast enough to
  // reach that first: the page shows the same), and the light page after it shows.
  ASSERT_TRUE(runTurnsUntil([&] { return filled(2); }, turns));
  EXPECT_TRUE(page->isLoading());
  EXPECT_EQ(notShownText(*slots[1]), "This page could not be shown.");
  EXPECT_FALSE(filled(3));

  // Closed while the second hostile page renders.
  ASSERT_TRUE(testing_support::waitUntil([] { return !runningHelpers().empty(); }));
  const std::vector<std::shared_ptr<ui::View>> shown = slots;
  turns.time([&] { gallery->dismiss(false); });
  EXPECT_FALSE(page->isLoading());
  // The wait returns as soon as the helper has gone. That the closing ended it, not a limit of the page, the log
  // tells: a page ended at a limit says so, a cancelled one does not.
  EXPECT_TRUE(testing_support::waitUntil([] { return runningHelpers().empty(); }));
  EXPECT_EQ(log.countStartingWith("PDF " + path + ": page 4 not rendered"), 0u);
  // Nothing reaches the closed screen.
  turns.time([&] { loop->runUntilIdle(); });
  EXPECT_EQ(page->content().subviews(), shown);
  EXPECT_LT(turns.processor, kTurnProcessorBound) << turns.count << " turns";
  EXPECT_LT(turns.wall, kTurnWallBound) << turns.count << " turns";
}

TEST_F(GalleryViewControllerTest, ValidDocumentsShowWholeWhileEveryCoreIsBusy) {
  const auto& documents = pdf_fixtures::validDocuments();
  BusyCores busy;
  for (const auto& [name, pages, extra] : documents) {
    SCOPED_TRACE(name);
    const std::string path = addPhoto("valid.pdf", pdf_fixtures::document(pages, extra));
    testing_support::LogCapture log;
    const auto started = std::chrono::steady_clock::now();
    auto page = loadedPage(path);
    RecordProperty(
        name,
        std::to_string(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count()));
    const auto& slots = page->content().subviews();
    ASSERT_EQ(slots.size(), pages.size());
    for (size_t index = 0; index < slots.size(); ++index) {
      const auto* view = dynamic_cast<const ui::ImageView*>(slots[index].get());
      ASSERT_TRUE(view && view->image() && view->image()->rgb()) << "page " << index + 1;
      const platform::RgbImage& pixels = *view->image()->rgb();
      const uint8_t* centre = pixels.row(pixels.height() / 2) + pixels.width() / 2 * 3;
      EXPECT_GT(centre[0], 200) << "page " << index + 1;
      EXPECT_LT(centre[1], 180) << "page " << index + 1;
    }
    EXPECT_EQ(log.countStartingWith("PDF "), 0u);
  }
}

TEST_F(GalleryViewControllerTest, ATurnedPageHasASlotOfItsShapeAsShown) {
  // An A4 page turned a quarter: its slot is landscape, and the page fills it.
  GalleryItemViewController& page = openOn(
      "turned.pdf",
      pdf_fixtures::document({{"1 0 0 rg 100 700 200 100 re f", "[0 0 595 842] /Rotate 90"}, {"", "[0 0 595 842]"}}));
  page.scroll().setZoomScale(1);
  const auto& slots = page.content().subviews();
  ASSERT_EQ(slots.size(), 2u);
  EXPECT_EQ(slots[0]->frame(), (ui::Rect{0, 0, 1684, 1190}));
  EXPECT_EQ(slots[1]->frame(), (ui::Rect{0, 1190 + 16, 1190, 1684}));
  EXPECT_EQ(page.scroll().contentSize(), (ui::Size{1684, 1190 + 16 + 1684}));
  const auto* turned = dynamic_cast<const ui::ImageView*>(slots[0].get());
  ASSERT_TRUE(turned && turned->image());
  EXPECT_EQ(turned->image()->size(), (ui::Size{1684, 1190}));
}

TEST_F(GalleryViewControllerTest, ALargePhotoDecodesBesideTheMainLoop) {
  // 40 MP, the most an image may hold.
  constexpr int kWidth = 7728, kHeight = 5152;
  std::vector<uint8_t> pixels(static_cast<size_t>(kWidth) * kHeight * 3);
  for (size_t at = 0; at < pixels.size(); ++at) pixels[at] = static_cast<uint8_t>(at / 3 % kWidth * 255 / kWidth);
  const auto jpeg = platform::JpegCodec::encode(
      *platform::RgbImage::adopt(std::move(pixels), kWidth, kHeight, static_cast<size_t>(kWidth) * 3));
  addPhoto("large.jpg", {jpeg.begin(), jpeg.end()});
  Turns turns;
  turns.time([&] { gallery = showGallery(); });
  GalleryItemViewController* page = shownPage(*gallery);
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(runTurnsUntil([&] { return !page->isLoading(); }, turns));
  ASSERT_EQ(page->content().subviews().size(), 1u);
  page->scroll().setZoomScale(1);
  EXPECT_EQ(page->scroll().contentSize(), (ui::Size{kWidth, kHeight}));
  EXPECT_LT(turns.processor, kTurnProcessorBound) << turns.count << " turns";
  EXPECT_LT(turns.wall, kTurnWallBound) << turns.count << " turns";
}

TEST_F(GalleryViewControllerTest, APageThatLeavesBeforeItIsShownLoadsAgainWhenItComesBack) {
  const std::string path = addPhoto("three.pdf", kThreePages);
  auto page = std::make_shared<GalleryItemViewController>(path);
  page->view();
  EXPECT_TRUE(page->isLoading());
  page->viewDidDisappear(false);
  EXPECT_FALSE(page->isLoading());
  page->viewWillAppear(false);
  EXPECT_TRUE(page->isLoading());
  ASSERT_TRUE(waitForLoad(*page));
  const auto& slots = page->content().subviews();
  ASSERT_EQ(slots.size(), 3u);
  for (const auto& slot : slots) EXPECT_NE(dynamic_cast<ui::ImageView*>(slot.get()), nullptr);
}

// The bytes the process's allocations hold: the sanitizer's count, or the C library's.
size_t heapInUse() {
  if (testing_support::AllocationCounter::available()) return testing_support::AllocationCounter::liveBytes();
  const struct mallinfo2 heap = mallinfo2();
  return heap.uordblks + heap.hblkhd;
}

size_t threadCount() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// A photo of the size in JPEG, progressive or baseline, with the chroma subsampling given (TJSAMP_...).
std::string photoOf(int width, int height, bool progressive, int subsampling) {
  // Rows of a few patterns, each a ramp of its own.
  const size_t rowSize = static_cast<size_t>(width) * 3;
  std::vector<uint8_t> pixels(rowSize * height);
  for (int y = 0; y < 7; ++y) {
    for (size_t x = 0; x < rowSize; ++x) pixels[y * rowSize + x] = static_cast<uint8_t>(x * (y + 2) / 3 % 251);
  }
  for (int y = 7; y < height; ++y) std::copy_n(&pixels[y % 7 * rowSize], rowSize, &pixels[y * rowSize]);
  const std::unique_ptr<void, int (*)(tjhandle)> compressor(tjInitCompress(), tjDestroy);
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  std::string bytes;
  if (tjCompress2(compressor.get(), pixels.data(), width, width * 3, height, TJPF_RGB, &jpeg, &size, subsampling, 90,
                  progressive ? TJFLAG_PROGRESSIVE : 0) == 0) {
    bytes.assign(reinterpret_cast<const char*>(jpeg), size);
  }
  tjFree(jpeg);
  return bytes;
}

// Pages of large photos swiped past as fast as their loads start, and now and then one looked at until its photo
// shows: however many pages came and went, one photo at a time decodes, so the memory the loads hold and the
// threads stay bounded, and nothing decodes once the last page is gone.
TEST_F(GalleryViewControllerTest, PagesOfLargePhotosSwipedPastQuicklyHoldBoundedMemoryAndThreads) {
  // 12 MP, the size of a phone's photo: progressive in 4:4:4, the costliest to decode, and baseline in 4:2:0.
  constexpr int kWidth = 4000, kHeight = 3000;
  constexpr size_t kPixels = size_t{kWidth} * kHeight;
  const std::string progressive = addPhoto("progressive.jpg", photoOf(kWidth, kHeight, true, TJSAMP_444));
  const std::string baseline = addPhoto("baseline.jpg", photoOf(kWidth, kHeight, false, TJSAMP_420));
  ASSERT_GT(fs::file_size(progressive), 0u);
  ASSERT_GT(fs::file_size(baseline), 0u);
  const size_t largestFile = std::max(fs::file_size(progressive), fs::file_size(baseline));
  // One decoding: its file, the decoder's coefficients of the whole image (2 bytes a sample, three samples a pixel
  // in 4:4:4) and the picture (3 bytes a pixel); and one picture made before its page went, which the main loop drops
  // at its next turn. Some megabytes for the rest.
  const size_t bound = largestFile + 6 * kPixels + 3 * kPixels + 3 * kPixels + (size_t{16} << 20);

  // The threads of earlier loaders end in the background.
  ASSERT_TRUE(testing_support::waitUntil([] { return testing_support::threadsNamed("received loader") == 0; }));
  const size_t threadsBefore = threadCount();
  const size_t heapBefore = heapInUse();
  std::atomic<bool> sampling{true};
  std::atomic<size_t> heapPeak{heapBefore};
  std::atomic<size_t> threadsPeak{threadsBefore};
  std::thread sampler([&] {
    while (sampling.load()) {
      heapPeak = std::max(heapPeak.load(), heapInUse());
      // Less the sampler itself.
      threadsPeak = std::max(threadsPeak.load(), threadCount() - 1);
      // A decoding holds its memory for far longer than this: the sampler leaves the processor to it meanwhile.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });

  auto loader = std::make_shared<ReceivedFileLoader>(1);
  constexpr int kSwipes = 7;
  for (int swipe = 0; swipe < kSwipes; ++swipe) {
    auto page = std::make_shared<GalleryItemViewController>(swipe % 2 ? baseline : progressive, loader);
    page->view();
    page->viewWillAppear(false);
    if (swipe % 3 == 2) {
      // A page looked at until its photo shows: one decoding runs whole.
      ASSERT_TRUE(waitForLoad(*page));
      ASSERT_EQ(page->content().subviews().size(), 1u);
      EXPECT_NE(dynamic_cast<ui::ImageView*>(page->content().subviews().front().get()), nullptr);
    } else {
      // Its load has started, or is done: the page goes.
      ASSERT_TRUE(testing_support::waitUntil([&] { return loader->waiting() == 0; }));
      loop->runUntilIdle();
    }
    page->viewDidDisappear(false);
    page.reset();
  }
  const auto released = std::chrono::steady_clock::now();
  ASSERT_TRUE(testing_support::waitUntil([&] { return loader->idle(); }));
  const auto stopped = std::chrono::steady_clock::now() - released;
  loop->runUntilIdle();
  loader.reset();
  sampling = false;
  sampler.join();

  RecordProperty("heap_peak_growth_mb", std::to_string((heapPeak.load() - heapBefore) >> 20));
  RecordProperty("bound_mb", std::to_string(bound >> 20));
  RecordProperty("loads_ended_after_last_page_ms",
                 std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(stopped).count()));
  EXPECT_LE(heapPeak.load() - heapBefore, bound);
  // The loader's thread, and none per page.
  EXPECT_LE(threadsPeak.load(), threadsBefore + 1);
  // The loader's thread ends once the loader has gone, and the system lists it a moment longer.
  EXPECT_TRUE(testing_support::waitUntil([&] { return threadCount() == threadsBefore; }))
      << threadCount() << " threads, " << threadsBefore << " before";
  EXPECT_LT(heapInUse() - std::min(heapInUse(), heapBefore), size_t{16} << 20);
}

// Holds a load at one of its steps, the n-th it takes, until the test opens the gate; counts the steps taken.
struct HeldStep {
  explicit HeldStep(int step) : holdAt(step) {}

  void step() {
    std::unique_lock guard(lock);
    if (++steps != holdAt) return;
    held = true;
    changed.wait(guard, [this] { return open; });
  }
  void release() {
    std::lock_guard guard(lock);
    open = true;
    changed.notify_all();
  }
  bool isHeld() {
    std::lock_guard guard(lock);
    return held && !open;
  }
  int stepsTaken() {
    std::lock_guard guard(lock);
    return steps;
  }

  const int holdAt;
  std::mutex lock;
  std::condition_variable changed;
  int steps = 0;
  bool held = false;
  bool open = false;
};

// The held step of a test's load, released when the test ends, however it ends: no load stays held. While it lives,
// every load takes its steps here.
class HeldLoad {
 public:
  explicit HeldLoad(int step)
      : m_step(std::make_shared<HeldStep>(step)),
        m_steps(testing_support::galleryLoadStep, [step = m_step] { step->step(); }) {}
  ~HeldLoad() { m_step->release(); }
  HeldLoad(const HeldLoad&) = delete;
  HeldLoad& operator=(const HeldLoad&) = delete;

  HeldStep* operator->() const { return m_step.get(); }

 private:
  std::shared_ptr<HeldStep> m_step;
  const testing_support::TestSeam::Setting m_steps;
};

long long microsecondsOf(std::chrono::steady_clock::duration duration) {
  return static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(duration).count());
}

// Closing the gallery while its page's load is held in the middle of a large file's read, or of a large PNG's rows,
// returns on the main thread with the gallery, its page and its loader gone, the load still held: the main thread
// never waits for it. Let go, the load takes no step more: it ends where it was.
TEST_F(GalleryViewControllerTest, ClosingDuringALargeReadOrDecodeReturnsAtOnceAndTheLoadEndsAtItsNextStep) {
  constexpr int kWidth = 7728, kHeight = 5152;
  const auto png = platform::PngCodec::encode(*platform::RgbImage::adopt(
      std::vector<uint8_t>(size_t{kWidth} * kHeight * 3, 90), kWidth, kHeight, size_t{kWidth} * 3));
  const auto chunks = [](size_t size) {
    return static_cast<int>((size + platform::fileops::kReadChunk - 1) / platform::fileops::kReadChunk);
  };
  struct Case {
    const char* name;
    const char* entry;
    std::string bytes;
    // The load's start, then a step before each chunk read, one to find the file's end, one before the decoding and
    // one before each row.
    int holdAt;
  };
  const Case cases[] = {
      {"read", "large.jpg", std::string(50'000'000, '\x55'), 1 + 10},
      {"png", "large.png", std::string(png.begin(), png.end()), 1 + chunks(png.size()) + 1 + 1 + kHeight / 2},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    fs::remove_all(getPhotosFolder());
    fs::create_directories(getPhotosFolder());
    addPhoto(test.entry, test.bytes);
    // The threads of earlier loaders end in the background too.
    ASSERT_TRUE(testing_support::waitUntil([] { return testing_support::threadsNamed("received loader") == 0; }));
    HeldLoad held(test.holdAt);
    auto loader = std::make_shared<ReceivedFileLoader>(1);
    const std::weak_ptr<ReceivedFileLoader> loaderGone = loader;
    gallery = std::make_shared<GalleryViewController>(std::move(loader));
    present(gallery);
    ASSERT_TRUE(testing_support::waitUntil([&] { return held->isHeld(); }));

    const auto closing = std::chrono::steady_clock::now();
    gallery->dismiss(false);
    gallery.reset();
    const auto closed = std::chrono::steady_clock::now() - closing;
    // The gate opens only on this thread, below.
    EXPECT_TRUE(loaderGone.expired());
    EXPECT_TRUE(held->isHeld());

    const auto released = std::chrono::steady_clock::now();
    held->release();
    EXPECT_TRUE(testing_support::waitUntil([] { return testing_support::threadsNamed("received loader") == 0; }));
    const auto ended = std::chrono::steady_clock::now() - released;
    EXPECT_EQ(held->stepsTaken(), test.holdAt);
    loop->runUntilIdle();
    RecordProperty(std::string(test.name) + "_close_us", std::to_string(microsecondsOf(closed)));
    RecordProperty(std::string(test.name) + "_thread_gone_after_release_us", std::to_string(microsecondsOf(ended)));
  }
}

// The step timed alone: a chunk of a file read from the page cache, a row of a 40 MP PNG, for a person to read in
// the test's report. The test is the one above; this one checks only that each step came.
TEST_F(GalleryViewControllerTest, TheStepsOfALargeReadAndDecodeAreShort) {
  constexpr int kWidth = 7728, kHeight = 5152;
  const auto png = platform::PngCodec::encode(*platform::RgbImage::adopt(
      std::vector<uint8_t>(size_t{kWidth} * kHeight * 3, 90), kWidth, kHeight, size_t{kWidth} * 3));
  const std::string path = addPhoto("large.png", std::string(png.begin(), png.end()));
  std::vector<std::chrono::steady_clock::time_point> steps;
  const auto bytes = platform::fileops::readRegularFile(path, GalleryItemLoad::kMaximumPhotoSize, nullptr, [&] {
    steps.push_back(std::chrono::steady_clock::now());
    return false;
  });
  ASSERT_TRUE(bytes);
  const std::string large(50'000'000, '\x55');
  const std::string largePath = addPhoto("large.jpg", large);
  std::vector<std::chrono::steady_clock::time_point> chunks;
  ASSERT_TRUE(platform::fileops::readRegularFile(largePath, GalleryItemLoad::kMaximumPhotoSize, nullptr, [&] {
    chunks.push_back(std::chrono::steady_clock::now());
    return false;
  }));
  std::vector<std::chrono::steady_clock::time_point> rows;
  ASSERT_TRUE(
      platform::PngCodec::decode({reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()}, nullptr, [&] {
        rows.push_back(std::chrono::steady_clock::now());
        return false;
      }));
  ASSERT_EQ(rows.size(), size_t{kHeight});
  ASSERT_GT(chunks.size(), 2u);
  const auto longest = [](const std::vector<std::chrono::steady_clock::time_point>& times) {
    std::chrono::steady_clock::duration most{0};
    for (size_t at = 1; at < times.size(); ++at) most = std::max(most, times[at] - times[at - 1]);
    return std::to_string(microsecondsOf(most));
  };
  RecordProperty("longest_chunk_us", longest(chunks));
  RecordProperty("longest_png_row_us", longest(rows));
}

// A load that fails (an allocation refused) shows its page's text, and the loader goes on to the next page.
TEST_F(GalleryViewControllerTest, ALoadThatThrowsShowsItsPagesTextAndTheNextPageLoads) {
  const auto jpeg =
      platform::JpegCodec::encode(*platform::RgbImage::adopt(std::vector<uint8_t>(64 * 48 * 3, 128), 64, 48, 64 * 3));
  struct Case {
    const char* entry;
    std::string bytes;
    const char* text;
  };
  const Case cases[] = {{"first.jpg", std::string(jpeg.begin(), jpeg.end()), "This photo could not be shown."},
                        {"first.pdf", kThreePages, "This document could not be shown."}};
  for (const auto& test : cases) {
    SCOPED_TRACE(test.entry);
    fs::remove_all(getPhotosFolder());
    fs::create_directories(getPhotosFolder());
    const std::string path = addPhoto(test.entry, test.bytes, 10);
    addPhoto("next.png", pngOf(4, 4, 0, 255, 0), 20);
    auto failing = std::make_shared<std::atomic<bool>>(true);
    const testing_support::TestSeam::Setting firstStepFails(testing_support::galleryLoadStep, [failing] {
      if (failing->exchange(false)) throw std::bad_alloc();
    });
    testing_support::LogCapture log;
    gallery = std::make_shared<GalleryViewController>(std::make_shared<ReceivedFileLoader>(1));
    present(gallery);
    ASSERT_NE(shownPage(*gallery), nullptr);
    ASSERT_TRUE(waitForLoad(*shownPage(*gallery)));
    ASSERT_EQ(shownPage(*gallery)->content().subviews().size(), 1u);
    EXPECT_EQ(notShownText(*shownPage(*gallery)->content().subviews().front()), test.text);
    EXPECT_EQ(log.countStartingWith("Gallery: " + path + " not shown: std::bad_alloc"), 1u);

    ASSERT_TRUE(driver->swipe(*gallery, Direction::kForward, true));
    ASSERT_TRUE(waitForLoad(*shownPage(*gallery)));
    ASSERT_EQ(shownPage(*gallery)->content().subviews().size(), 1u);
    EXPECT_NE(dynamic_cast<ui::ImageView*>(shownPage(*gallery)->content().subviews().front().get()), nullptr);
    gallery->dismiss(false);
  }
}

// Links named as documents or photos, to a file outside the folder, to a file of the system or to a device, and a
// FIFO named as a document: each page says at once that it cannot show its entry, and no helper starts.
TEST_F(GalleryViewControllerTest, LinksFifosAndDevicesAreRefusedAtOnceAndNoHelperStarts) {
  testing_support::TemporaryDirectory outside;
  const std::string outsideDocument = (outside.path() / "outside.pdf").string();
  testing_support::writeFile(outsideDocument, kThreePages);
  const std::string outsidePhoto = (outside.path() / "outside.png").string();
  testing_support::writeFile(outsidePhoto, pngOf(4, 4, 255, 0, 0));
  const std::string started = (outside.path() / "helper started").string();
  const std::string helper = (outside.path() / "helper").string();
  testing_support::writeFile(helper, "#!/bin/sh\necho > '" + started + "'\n");
  fs::permissions(helper, fs::perms::owner_all);
  const auto linkTo = [](std::string target) {
    return [target](const std::string& path) { fs::create_symlink(target, path); };
  };
  const char* document = "This document could not be shown.";
  const char* photo = "This photo could not be shown.";
  struct Case {
    const char* entry;
    std::function<void(const std::string& path)> make;
    const char* text;
    // What is logged after the entry's path.
    const char* logged;
  };
  const Case cases[] = {
      {"outside.pdf", linkTo(outsideDocument), document, " not opened: it is a symbolic link"},
      {"passwd.pdf", linkTo("/etc/passwd"), document, " not opened: it is a symbolic link"},
      {"outside.jpg", linkTo(outsidePhoto), photo, " not shown: it is a symbolic link"},
      {"passwd.jpg", linkTo("/etc/passwd"), photo, " not shown: it is a symbolic link"},
      {"null.pdf", linkTo("/dev/null"), document, " not opened: it is a symbolic link"},
      {"zero.jpg", linkTo("/dev/zero"), photo, " not shown: it is a symbolic link"},
      {"fifo.pdf", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, document,
       " not opened: it is no regular file"},
  };
  PdfDocument::setHelperProgram(helper);
  for (const auto& test : cases) {
    SCOPED_TRACE(test.entry);
    const std::string path = getPhotosFolder() + "/" + test.entry;
    testing_support::LogCapture log;
    GalleryItemViewController* shown = openOnEntry(test.entry, test.make);
    ASSERT_NE(shown, nullptr);
    GalleryItemViewController& page = *shown;
    ASSERT_EQ(page.content().subviews().size(), 1u);
    EXPECT_EQ(notShownText(*page.content().subviews().front()), test.text);
    const auto lines = log.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& line) { return line.ends_with(path + test.logged); }),
              1)
        << testing::PrintToString(lines);
    gallery->dismiss(false);
  }
  PdfDocument::setHelperProgram(VISIO_PDF_HELPER);
  EXPECT_FALSE(fs::exists(started));
  // The helper given did run when asked to: a regular document starts it.
  addPhoto("regular.pdf", kThreePages);
  PdfDocument::setHelperProgram(helper);
  PdfDocument regular;
  EXPECT_FALSE(regular.open(getPhotosFolder() + "/regular.pdf"));
  PdfDocument::setHelperProgram(VISIO_PDF_HELPER);
  EXPECT_TRUE(testing_support::waitUntil([&] { return fs::exists(started); }));
}

// A photo of 40 MP, noisy as a camera at high sensitivity makes it, at quality 95 in 4:4:4: larger than 64 MiB.
TEST_F(GalleryViewControllerTest, ANoisyFortyMegapixelPhotoLargerThan64MiBIsShown) {
  constexpr int kWidth = 7728, kHeight = 5152;
  std::string bytes;
  {
    // Grain of +-56 over a ramp, from a linear congruential sequence.
    std::vector<uint8_t> pixels(size_t{kWidth} * kHeight * 3);
    uint32_t state = 12345;
    for (size_t at = 0; at < pixels.size(); ++at) {
      state = state * 1664525u + 1013904223u;
      const int value = static_cast<int>(at / 3 % kWidth * 255 / kWidth) + static_cast<int>((state >> 24) % 113) - 56;
      pixels[at] = static_cast<uint8_t>(std::clamp(value, 0, 255));
    }
    const std::unique_ptr<void, int (*)(tjhandle)> compressor(tjInitCompress(), tjDestroy);
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    ASSERT_EQ(tjCompress2(compressor.get(), pixels.data(), kWidth, kWidth * 3, kHeight, TJPF_RGB, &jpeg, &size,
                          TJSAMP_444, 95, 0),
              0);
    bytes.assign(reinterpret_cast<const char*>(jpeg), size);
    tjFree(jpeg);
  }
  ASSERT_GT(bytes.size(), size_t{64} << 20);
  RecordProperty("photo_bytes", std::to_string(bytes.size()));
  GalleryItemViewController& page = openOn("noisy.jpg", bytes);
  ASSERT_EQ(page.content().subviews().size(), 1u);
  const auto* view = dynamic_cast<const ui::ImageView*>(page.content().subviews().front().get());
  ASSERT_TRUE(view && view->image());
  EXPECT_EQ(view->image()->size(), (ui::Size{kWidth, kHeight}));
}

}  // namespace
