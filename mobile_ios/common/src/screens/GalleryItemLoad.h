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
// The page cancels the load on the main loop when it leaves the screen or goes: a load not yet started never starts,
// a photo's decoding stops between two rows and its image is not made, the document's helper is ended, and nothing
// reaches the page after.
class GalleryItemLoad : public std::enable_shared_from_this<GalleryItemLoad> {
 public:
  // A photo file longer than this is not read. A 40-megapixel photo, the most an image may hold, takes 10 to 30 MB
  // at the highest quality; the bound is that of a received document.
  static constexpr uint64_t kMaximumPhotoSize = uint64_t{64} << 20;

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
