/*
 * Keeps a spinner's visibility in step with whether it is animating.
 */
#include "ActivityIndicatorView.h"

namespace ui {

void ActivityIndicatorView::startAnimating() {
  requireMain("ActivityIndicatorView::startAnimating");
  animating = true;
  setHidden(false);
}

void ActivityIndicatorView::stopAnimating() {
  requireMain("ActivityIndicatorView::stopAnimating");
  animating = false;
  if (hides) setHidden(true);
}

void ActivityIndicatorView::setHidesWhenStopped(bool value) {
  hides = value;
  // Clearing the setting does not unhide a stopped spinner; startAnimating does.
  if (hides && !animating) setHidden(true);
}

}  // namespace ui
