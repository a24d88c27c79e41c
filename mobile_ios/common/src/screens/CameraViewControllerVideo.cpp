/*
 * Shows the remote video frames and decides which surface fills the screen. Incoming frames wait
 * in one slot per remote position, guarded by m_imagesMutex, until updateAllImages hands them to
 * their layers on the main thread. Full-screen choices live in VisioCodec: a long press sets or
 * clears a manual choice, and a default applies otherwise. The flags must be set before
 * updateSurfacesPositionsAndSizes, which reads them to place the layers.
 */
#include "CameraViewController.h"

#include "FormatTranslated.h"
#include "Helpers.h"
#include "IVisioClient.h"
#include "VideoSurfaceLayout.h"
#include "VisioCodec.h"

#include <algorithm>
#include <chrono>

namespace {

constexpr std::chrono::milliseconds kLongPress{500};
// Codec positions start with the local video at 0, so remote slot 0 in m_images and m_inputLayers
// is codec position 1.
constexpr int kLocalVideo = 0;

}  // namespace

void CameraViewController::receiveVideoBuffer(const uint8_t* bytes, size_t size, int position) {
  if (position < 0 || position >= kRemotePositions) return;
  std::lock_guard<std::mutex> guard(m_imagesMutex);
  // A frame that finds the last one not yet shown is dropped, so the display never lags behind.
  if (!m_images[position]) m_images[position] = createImage(bytes, size);
}

// Rows are packed at three bytes a pixel, so a frame 640 wide has rows of 1920 bytes, and 640 by
// 480 needs 921600 bytes.
std::optional<platform::RgbImage> CameraViewController::createImage(const uint8_t* bytes, size_t size) const {
  if (!bytes || size == 0) return std::nullopt;
  const int width = visioClient().getVideoWidth();
  const int height = visioClient().getVideoHeight();
  // The image keeps its own copy, so the reader may reuse its buffer at once; a frame shorter than the session's
  // size gives none.
  return platform::RgbImage::copy({bytes, size}, width, height, static_cast<size_t>(width) * 3);
}

// Off the main thread it posts itself there and returns, so the layers are touched only on the
// main thread.
void CameraViewController::updateAllImages() {
  if (!platform::mainLoop().isMainThread()) {
    postToMain([](CameraViewController& screen) { screen.updateAllImages(); });
    return;
  }
  for (int position = 0; position < kRemotePositions; ++position) setInputImage(position);
}

void CameraViewController::setInputImage(int position) {
  if (position < 0 || position >= kRemotePositions) return;
  std::lock_guard<std::mutex> guard(m_imagesMutex);
  if (!m_images[position]) return;
  if (m_inputLayers[position]) m_inputLayers[position]->setContents(std::move(m_images[position]));
  // Moving from an optional leaves it engaged. Without the reset the slot would still look full
  // and receiveVideoBuffer would drop each later frame. It also frees the slot when there is no
  // layer to show the frame.
  m_images[position].reset();
  // This runs with m_imagesMutex held, so updateCallingLabel must not lock that mutex.
  if (vCallingLabel && !vCallingLabel->isHidden()) updateCallingLabel();
}

void CameraViewController::setCallee(std::string name) {
  callee = std::move(name);
  updateCallingLabel();
}

// The label is for the wait before the first picture: it hides as soon as one input layer has
// contents, and also in offline mode.
void CameraViewController::updateCallingLabel() {
  if (!vCallingLabel) return;
  const bool pictured = std::any_of(m_inputLayers.begin(), m_inputLayers.end(),
                                    [](const auto& layer) { return layer && layer->currentContents(); });
  vCallingLabel->setHidden(offlineMode() || pictured);
  vCallingLabel->setText(callee.empty() ? translate("CALL_SETTING_UP")
                                        : formatTranslated(translate("CALL_SETTING_UP_WITH"), callee));
}

// The local video wins when offline, or when the back camera's video is to be sent full screen.
// Otherwise a sole remote is chosen; with none or several the result is -1, meaning no surface.
int CameraViewController::getDefaultFullscreenVideo() const {
  if (offlineMode() || (m_sentVideoFullscreen && !m_useFrontCamera)) return kLocalVideo;
  const VisioCodec& codec = *VisioCodec::getInstance();
  return codec.getRemoteCount() == 1 ? codec.getFirstActivePosition() : -1;
}

int CameraViewController::getManuallyFullscreenVideo() const {
  const VisioCodec& codec = *VisioCodec::getInstance();
  for (int position = 0; position < VisioCodec::kPositionCount; ++position) {
    // Both flags are needed: a surface chosen by hand can keep its manual flag after another one
    // has taken the full screen. The local video counts even when inactive. If several qualify,
    // the lowest position wins.
    if (codec.isFullscreen(position) && codec.isManualFullscreen(position) &&
        (position == kLocalVideo || codec.isActive(position))) {
      return position;
    }
  }
  return getDefaultFullscreenVideo();
}

// Rewrites the flag of each position. Position 2 leaves only 2 full screen, and only if it is
// active. With -1 and a single remote, the active positions all get the flag; with -1 and two
// remotes, all flags are cleared.
void CameraViewController::updateFullscreenVideos(int position) {
  VisioCodec& codec = *VisioCodec::getInstance();
  const bool single = position == -1 && codec.getRemoteCount() == 1;
  for (int p = 0; p < VisioCodec::kPositionCount; ++p) {
    codec.setFullscreen(p, codec.isActive(p) && (p == position || single));
  }
}

// Only records the user's choice; updateFullscreenVideos has to follow for the full-screen flags
// to change.
void CameraViewController::updateManuallyVideos(int position, bool fullscreen) {
  VisioCodec::getInstance()->setManualFullscreen(position, fullscreen);
}

void CameraViewController::updateVideoPreviews() {
  if (!platform::mainLoop().isMainThread()) {
    postToMain([](CameraViewController& screen) { screen.updateVideoPreviews(); });
    return;
  }
  updateFullscreenVideos(getManuallyFullscreenVideo());
  updateSurfacesPositionsAndSizes();
}

// The codec and the layer receive the same rectangle for each position, so both agree on where a
// surface lies.
void CameraViewController::updateSurfacesPositionsAndSizes() {
  if (!vBackground) return;
  VisioCodec& codec = *VisioCodec::getInstance();
  const ui::Rect bounds = vBackground->bounds();
  const VideoSurfaceLayout layout(static_cast<int32_t>(bounds.width), static_cast<int32_t>(bounds.height));
  VideoSurfaceLayout::Flags active{};
  VideoSurfaceLayout::Flags large{};
  for (int p = 0; p < VisioCodec::kPositionCount; ++p) {
    active[p] = codec.isActive(p);
    large[p] = codec.isFullscreen(p);
  }
  const VideoSurfaceLayout::Surfaces surfaces = layout.place(active, large);
  if (vCallingLabel) {
    // The label covers the main area but never extends below the view: a main height of 400 in a
    // view 300 high gives 300.
    vCallingLabel->setFrame({0, 0, static_cast<double>(layout.mainWidth()),
                             std::min(static_cast<double>(layout.mainHeight()), bounds.height)});
  }
  for (int p = 0; p < VisioCodec::kPositionCount; ++p) {
    const VideoSurfaceLayout::Surface& surface = surfaces[p];
    codec.setRatio(p, VideoSurfaceLayout::kRatio);
    codec.setRect(p, surface.x, surface.y, surface.width, surface.height);
    ui::Layer* layer = p == kLocalVideo ? vCameraLayer.get() : m_inputLayers[p - 1].get();
    if (!layer) continue;
    layer->setFrame({static_cast<double>(surface.x), static_cast<double>(surface.y), static_cast<double>(surface.width),
                     static_cast<double>(surface.height)});
    layer->setHidden(!codec.isShown(p));
  }
}

// Arms the long press, only with a video device and at least one remote. The place is stored
// because the timer callback receives no touch. A new touch cancels the running timer, so the 500
// ms start again.
void CameraViewController::touchesBegan(const ui::Touches& touches, const ui::Event&) {
  if (!videoDevice || VisioCodec::getInstance()->getRemoteCount() == 0 || touches.empty()) return;
  m_lastClick = touches.front()->locationIn(view());
  if (timer) platform::mainLoop().cancelTimer(*timer);
  timer = platform::mainLoop().startTimer(kLongPress, [screen = weakSelf()] {
    if (auto alive = screen.lock()) alive->timerExpired();
  });
}

void CameraViewController::touchesEnded(const ui::Touches&, const ui::Event&) {
  // A touch that ended is no long press, whatever changed since it began.
  if (!timer) return;
  platform::mainLoop().cancelTimer(*timer);
  timer.reset();
}

// Clearing the timer first means that the touchesEnded which follows finds nothing to cancel.
void CameraViewController::timerExpired() {
  if (timer) platform::mainLoop().cancelTimer(*timer);
  timer.reset();
  VisioCodec& codec = *VisioCodec::getInstance();
  // Only a surface that shows counts: a hidden one may lie over a shown one.
  const int position =
      codec.getShownPositionAt(static_cast<int32_t>(m_lastClick.x), static_cast<int32_t>(m_lastClick.y));
  if (position == -1) return;
  // A long press toggles. With two remotes and no local default, pressing position 2 enlarges it;
  // pressing it again drops the manual choice, the default gives -1 and no surface is full screen.
  if (codec.isFullscreen(position)) {
    updateManuallyVideos(position, false);
    updateFullscreenVideos(getDefaultFullscreenVideo());
  } else {
    updateManuallyVideos(position, true);
    updateFullscreenVideos(position);
  }
  updateSurfacesPositionsAndSizes();
}
