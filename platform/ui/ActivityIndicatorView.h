#pragma once

#include "View.h"

namespace ui {

// The busy spinner; hidden while stopped unless told otherwise.
class ActivityIndicatorView : public View {
 public:
  using View::View;

  void startAnimating();
  void stopAnimating();
  bool isAnimating() const { return animating; }
  bool hidesWhenStopped() const { return hides; }
  void setHidesWhenStopped(bool value);

 private:
  bool animating = false;
  bool hides = true;
};

}  // namespace ui
