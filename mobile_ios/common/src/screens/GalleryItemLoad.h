#pragma once

#include "Image.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

class GalleryItemViewController;
class ReceivedFileLoader;

namespace platform {
class MainLoop;
}

// One load of a gallery page's file, on a received-file loader: a photo decoded, or a PDF document opened, its
// pages laid out with the sizes read here and rendered; each result reaches the page on the main loop, in order.
// The page cancels the load on the main loop when it leaves the screen or goes, never waiting for it: a load not yet
// started never starts, a photo's read stops between two chunks and its decoding between two rows, the document's
// helper is ended, and nothing reaches the page after. A load that fails (an allocation refused, say) gives the
// page's text.
class GalleryItemLoad : public std::enable_shared_from_this<GalleryItemLoad> {
 public:
  // A photo file longer than this is not read: 3 bytes a pixel of the most pixels an image may hold (40 MP), the
  // size of the picture it would decode to. No camera writes a photo larger than its pixels (a noisy 40 MP photo
  // at quality 95 in 4:4:4 takes 67 MB); the memory that matters is the decoded picture's, which the pixel bound
  // limits. The bound keeps the read of a file bounded, which stops between chunks anyway.
  static constexpr uint64_t kMaximumPhotoSize = uint64_t{3} * 40'000'000;

  // On the main loop: loads the file for the page, which cancels the load before it goes.
  static std::shared_ptr<GalleryItemLoad> start(GalleryItemViewController& page, std::string path,
                                                ReceivedFileLoader& loader);
  GalleryItemLoad(const GalleryItemLoad&) = delete;
  GalleryItemLoad& operator=(const GalleryItemLoad&) = delete;

  // On the main loop.
  void cancel();

 private:
  using Delivery = std::function<void(GalleryItemViewController&)>;

  GalleryItemLoad(GalleryItemViewController& page, std::string path);
  // On the loader's thread.
  void run();
  void load();
  // Asked before each bounded step: true once the load was cancelled.
  bool stopAsked() const;
  void loadPhoto();
  void loadDocument();
  // Posts the delivery to the page's main loop, unless the load was cancelled.
  void deliver(Delivery delivery);
  void deliverNotShown(const char* text);

  std::string m_path;
  std::stop_source m_stop;
  platform::MainLoop& m_loop;
  // Read and cleared on the main loop only.
  GalleryItemViewController* m_page;
};
