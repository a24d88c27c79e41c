/*
 * Changes a layer's state and its place in the layer tree; each method here checks for the main
 * thread first. A parent owns its sublayers through shared pointers while a sublayer keeps a plain
 * pointer back, so the two sides have to change together.
 */
#include "Layer.h"

#include "MainThread.h"

#include <algorithm>

namespace ui {

void Layer::setFrame(const Rect& frame) {
  requireMainThread("Layer::setFrame");
  layerFrame = frame;
}

void Layer::setHidden(bool value) {
  requireMainThread("Layer::setHidden");
  hidden = value;
}

void Layer::setContents(std::optional<platform::RgbImage> image) {
  requireMainThread("Layer::setContents");
  contents = std::move(image);
}

void Layer::addSublayer(std::shared_ptr<Layer> layer) {
  requireMainThread("Layer::addSublayer");
  if (!layer || layer.get() == this) return;
  // Leaving the former parent first keeps a layer out of two lists at once. Adding it again to the
  // same parent moves it to the end.
  layer->removeFromSuperlayer();
  layer->parent = this;
  children.push_back(std::move(layer));
}

void Layer::removeFromSuperlayer() {
  requireMainThread("Layer::removeFromSuperlayer");
  if (!parent) return;
  auto& siblings = parent->children;
  parent = nullptr;
  // The erase may drop the last reference to this layer: nothing of it is touched afterwards.
  auto found =
      std::find_if(siblings.begin(), siblings.end(), [this](const auto& layer) { return layer.get() == this; });
  if (found != siblings.end()) {
    auto keep = *found;
    siblings.erase(found);
  }
}

}  // namespace ui
