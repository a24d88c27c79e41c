/*
 * Loads one gallery item on the loader's thread and hands the results to its page on the main
 * loop. A run picks the folder message, the photo path or the document path, and each of them
 * reaches the page only through deliver. The page pointer is read only in the posted tasks, so
 * cancel belongs on the main loop's thread, where it cannot fall between the check and the use.
 * Cancelling ends the work silently, while a failure shows a message and finishes the load.
 */
#include "GalleryItemLoad.h"

#include "FileOps.h"
#include "GalleryItemViewController.h"
#include "MainLoop.h"
#include "PdfDocument.h"
#include "ReceivedFileLoader.h"
#include "ZenLog.h"

#include <cmath>
#include <exception>
#include <filesystem>
#include <span>
#include <utility>
#include <vector>

#ifdef VISIO_TEST_SEAMS
// The test kit's: called before each bounded step, on the loader's thread, so that a test can hold the load there or
// make it fail.
void galleryLoadStepForTesting();
#endif

namespace {

// The page's slot in points, twice its box as shown; empty for a page the document does not really hold, or of no
// size, which takes no room.
ui::Size pdfSlotSize(const PdfDocument& pdf, int page) {
  // Pages are counted from zero here and from one in PdfDocument.
  double width = pdf.getPageWidth(page + 1);
  double height = pdf.getPageHeight(page + 1);
  if (!std::isfinite(width) || !std::isfinite(height) || width <= 0 || height <= 0) return {};
  // A quarter turn swaps the sides: a 595 x 842 box rotated by 90 degrees gets a slot of 1684 x
  // 1190.
  if (pdf.getPageRotation(page + 1) % 180 != 0) std::swap(width, height);
  return {std::ceil(2 * width), std::ceil(2 * height)};
}

bool isFolder(const std::string& path) {
  std::error_code error;
  // The link itself is examined, so a link to a folder does not count as one. A failed lookup also
  // gives false and leaves the error to the loading step.
  return std::filesystem::is_directory(std::filesystem::symlink_status(path, error));
}

}  // namespace

GalleryItemLoad::GalleryItemLoad(GalleryItemViewController& page, std::string path)
    : m_path(std::move(path)), m_loop(platform::mainLoop()), m_page(&page) {}

std::shared_ptr<GalleryItemLoad> GalleryItemLoad::start(GalleryItemViewController& page, std::string path,
                                                        ReceivedFileLoader& loader) {
  std::shared_ptr<GalleryItemLoad> load(new GalleryItemLoad(page, std::move(path)));
  // The task shares ownership, so the load lives until run returns even if the caller drops it.
  loader.load(load->m_stop.get_token(), [load] { load->run(); });
  return load;
}

void GalleryItemLoad::cancel() {
  m_stop.request_stop();
  m_page = nullptr;
}

void GalleryItemLoad::deliver(Delivery delivery) {
  if (m_stop.stop_requested()) return;
  m_loop.post([load = shared_from_this(), delivery = std::move(delivery)] {
    // Checked again on the main loop, since cancel may have come after the post.
    if (load->m_page) delivery(*load->m_page);
  });
}

void GalleryItemLoad::deliverNotShown(const char* text) {
  deliver([text](GalleryItemViewController& page) {
    page.showNotShown(text);
    page.loadFinished();
  });
}

bool GalleryItemLoad::stopAsked() const {
#ifdef VISIO_TEST_SEAMS
  galleryLoadStepForTesting();
#endif
  return m_stop.stop_requested();
}

void GalleryItemLoad::run() {
  const bool document = GalleryItemViewController::isPdfFile(m_path);
  try {
    load();
  } catch (const std::exception& failure) {
    ZENLOG(ZEN_LOG_ERROR, "Gallery: %s not shown: %s", m_path.c_str(), failure.what());
    // Exceptions end here, so the page still gets its message and its loadFinished.
    deliverNotShown(document ? "PDF_DOCUMENT_NOT_SHOWN" : "GALLERY_PHOTO_NOT_SHOWN");
  } catch (...) {
    ZENLOG(ZEN_LOG_ERROR, "Gallery: %s not shown: its load failed", m_path.c_str());
    deliverNotShown(document ? "PDF_DOCUMENT_NOT_SHOWN" : "GALLERY_PHOTO_NOT_SHOWN");
  }
}

void GalleryItemLoad::load() {
  if (stopAsked()) return;
  if (isFolder(m_path)) {
    ZENLOG(ZEN_LOG_WARNING, "Gallery: %s not shown: it is a folder", m_path.c_str());
    deliverNotShown("GALLERY_FOLDER_NOT_SHOWN");
  } else if (GalleryItemViewController::isPdfFile(m_path)) {
    loadDocument();
  } else {
    loadPhoto();
  }
}

void GalleryItemLoad::loadPhoto() {
  platform::fileops::FileError error;
  const auto stop = [this] { return stopAsked(); };
  const std::optional<std::string> bytes = platform::fileops::readRegularFile(m_path, kMaximumPhotoSize, &error, stop);
  // Tested before the result, so that a read cut short by cancelling is not reported as a failure.
  if (m_stop.stop_requested()) return;
  if (!bytes) {
    ZENLOG(ZEN_LOG_WARNING, "Gallery: photo %s not shown: %s", m_path.c_str(), error.reason.c_str());
    deliverNotShown("GALLERY_PHOTO_NOT_SHOWN");
    return;
  }
  auto image = ui::Image::fromEncoded({reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()}, m_path, stop);
  if (m_stop.stop_requested()) return;
  if (!image) {
    ZENLOG(ZEN_LOG_WARNING, "Gallery: photo %s not shown: it does not decode", m_path.c_str());
    deliverNotShown("GALLERY_PHOTO_NOT_SHOWN");
    return;
  }
  deliver([image = std::move(image)](GalleryItemViewController& page) {
    page.showImage(image);
    page.loadFinished();
  });
}

void GalleryItemLoad::loadDocument() {
  PdfDocument pdf;
  // The exchange with the helper in progress ends at once.
  const std::stop_callback endRenderer(m_stop.get_token(), [&pdf] { pdf.cancel(); });
  if (!pdf.open(m_path)) {
    if (!pdf.cancelled()) deliverNotShown(pdf.tooLarge() ? "PDF_DOCUMENT_TOO_LARGE" : "PDF_DOCUMENT_NOT_SHOWN");
    return;
  }
  pdf.setBitDepth(24);
  std::vector<ui::Size> slots;
  bool shown = false;
  for (int page = 0; page < pdf.getPagesCount(); ++page) {
    // Empty slots are kept too, so that an index in the list remains the page number.
    slots.push_back(pdfSlotSize(pdf, page));
    shown = shown || slots.back().width > 0;
  }
  if (!shown) {
    ZENLOG(ZEN_LOG_WARNING, "PDF %s: no page to show (%d pages)", m_path.c_str(), pdf.getPagesCount());
    deliverNotShown("PDF_DOCUMENT_NO_PAGE");
    return;
  }
  // Posted before any page image, because the pages are shown in these slots; the list is copied
  // as the loop below still needs it.
  deliver([slots](GalleryItemViewController& page) { page.layOutPdf(slots); });
  for (int page = 0; page < static_cast<int>(slots.size()) && !stopAsked(); ++page) {
    if (slots[static_cast<size_t>(page)].width <= 0) continue;
    // Stays null when the page does not render; the page is still told, and the loop goes on.
    ui::ImagePtr rendered;
    if (auto pixels = pdf.getPageImage(page + 1, 0, GalleryItemViewController::kPdfZoom)) {
      rendered = GalleryItemViewController::imageFromRGB888(std::move(pixels->pixels), pixels->width, pixels->height);
    }
    // A page interrupted by cancelling must not be delivered as one that failed to render.
    if (pdf.cancelled()) return;
    deliver([page, rendered](GalleryItemViewController& shownPage) { shownPage.showPdfPage(page, rendered); });
  }
  // The helper's memory and process are freed once the pages are shown.
  pdf.stopRenderer();
  deliver([](GalleryItemViewController& page) { page.loadFinished(); });
}
