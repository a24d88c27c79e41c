/*
 * Keeps one page as the current child and replaces it through show, which serves both
 * setViewControllers and swipe. While onScreen is set, show itself sends the pages their
 * appearance calls; otherwise a page gets them when this controller's own calls are passed on.
 */
#include "PageViewController.h"

#include "MainThread.h"

namespace ui {

void PageViewController::setViewControllers(const std::vector<std::shared_ptr<ViewController>>& pages, Direction,
                                            bool animated, Completion completion) {
  requireMainThread("PageViewController::setViewControllers");
  // An empty list or a null first page leaves the shown page in place, and the completion still
  // runs.
  if (!pages.empty() && pages.front()) show(pages.front(), animated);
  if (completion) completion();
}

std::vector<ViewController*> PageViewController::viewControllers() const {
  if (!current) return {};
  return {current.get()};
}

void PageViewController::show(std::shared_ptr<ViewController> page, bool animated) {
  auto previous = current;
  // Without this, the same page would be added and then removed again as the previous one.
  if (previous == page) return;
  auto pageView = page->viewHandle();
  if (previous && onScreen) previous->viewWillDisappear(animated);
  addChild(page);
  pageView->setFrame(view().bounds());
  if (onScreen) page->viewWillAppear(animated);
  // Beneath the controller's own subviews (buttons over the pages, say), as the pages' scroll view lies.
  view().insertSubview(pageView, 0);
  // Set before the previous page leaves, so viewControllers already gives the new page when
  // viewDidDisappear runs.
  current = page;
  if (previous) {
    if (previous->isViewLoaded()) previous->view().removeFromSuperview();
    previous->removeFromParent();
    if (onScreen) previous->viewDidDisappear(animated);
  }
  if (onScreen) page->viewDidAppear(animated);
}

bool PageViewController::swipe(Direction direction, bool completed) {
  requireMainThread("PageViewController::swipe");
  if (!current || !dataSource) return false;
  auto next = direction == Direction::kForward ? dataSource->pageAfter(*this, *current)
                                               : dataSource->pageBefore(*this, *current);
  if (!next) return false;
  if (delegate) delegate->willTransitionTo(*this, {next.get()});
  // show replaces current, and the delegate must still be given the page that was left.
  auto previous = current;
  if (completed) show(next, true);
  if (delegate) delegate->didFinishAnimating(*this, true, {previous.get()}, completed);
  return true;
}

void PageViewController::viewWillAppear(bool animated) {
  if (current) current->viewWillAppear(animated);
}

void PageViewController::viewDidAppear(bool animated) {
  // Set before the call is passed on, so a page that changes pages from its viewDidAppear still
  // triggers appearance calls.
  onScreen = true;
  if (current) current->viewDidAppear(animated);
}

void PageViewController::viewWillDisappear(bool animated) {
  if (current) current->viewWillDisappear(animated);
}

void PageViewController::viewDidDisappear(bool animated) {
  onScreen = false;
  if (current) current->viewDidDisappear(animated);
}

void PageViewController::viewDidLayoutSubviews() {
  if (current && current->isViewLoaded()) current->view().setFrame(view().bounds());
}

}  // namespace ui
