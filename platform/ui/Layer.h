#pragma once

#include "Geometry.h"
#include "RgbImage.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ui {

// A drawing surface inside a view: a frame in its view's coordinates, a stacking position, and contents that are
// a shared image. The contents never refer to bytes the caller keeps: an image is immutable once made, so a
// producer that reuses its buffer cannot change what a layer shows.
class Layer {
 public:
  Layer() = default;
  virtual ~Layer() = default;
  Layer(const Layer&) = delete;
  Layer& operator=(const Layer&) = delete;

  const std::string& name() const { return layerName; }
  void setName(std::string name) { layerName = std::move(name); }
  const Rect& frame() const { return layerFrame; }
  void setFrame(const Rect& frame);
  double zPosition() const { return z; }
  void setZPosition(double position) { z = position; }
  bool isHidden() const { return hidden; }
  void setHidden(bool value);

  void setContents(std::optional<platform::RgbImage> image);
  // What the layer shows now.
  virtual std::optional<platform::RgbImage> currentContents() const { return contents; }

  // Sublayers in the order they were added; drawing orders them by z position.
  void addSublayer(std::shared_ptr<Layer> layer);
  void removeFromSuperlayer();
  const std::vector<std::shared_ptr<Layer>>& sublayers() const { return children; }
  Layer* superlayer() const { return parent; }

 private:
  std::string layerName;
  Rect layerFrame;
  double z = 0;
  bool hidden = false;
  std::optional<platform::RgbImage> contents;
  std::vector<std::shared_ptr<Layer>> children;
  Layer* parent = nullptr;
};

}  // namespace ui
