#pragma once

#include "ViewController.h"

#include <functional>
#include <memory>
#include <vector>

namespace ui {

class PageViewController;

class PageViewDataSource {
 public:
  virtual ~PageViewDataSource() = default;
  virtual std::shared_ptr<ViewController> pageBefore(PageViewController&, ViewController& page) = 0;
  virtual std::shared_ptr<ViewController> pageAfter(PageViewController&, ViewController& page) = 0;
  // The number of pages for a page indicator; -1 for none.
  virtual int presentationCount(PageViewController&) { return -1; }
};

class PageViewDelegate {
 public:
  virtual ~PageViewDelegate() = default;
  virtual void willTransitionTo(PageViewController&, const std::vector<ViewController*>&) {}
  virtual void didFinishAnimating(PageViewController&, bool /*finished*/,
                                  const std::vector<ViewController*>& /*previous*/, bool /*completed*/) {}
};

// Pages that the user swipes through, one shown at a time, asked of the data source on each swipe. The page shown
// lies beneath the views the controller adds to its own.
class PageViewController : public ViewController {
 public:
  enum class Direction { kForward, kReverse };

  PageViewController() = default;

  void setDataSource(PageViewDataSource* value) { dataSource = value; }
  void setDelegate(PageViewDelegate* value) { delegate = value; }

  // Shows the first of the controllers (the others are ignored: one page shows at a time).
  void setViewControllers(const std::vector<std::shared_ptr<ViewController>>& pages, Direction direction, bool animated,
                          Completion completion = {});
  std::vector<ViewController*> viewControllers() const;

  // What a swipe does: the data source gives the page after (forward) or before the shown one; with none,
  // nothing happens and the answer is false. A completed swipe shows it; an abandoned one keeps the shown page.
  // The delegate hears of the transition and of its end either way.
  bool swipe(Direction direction, bool completed);

  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  void viewDidLayoutSubviews() override;

 private:
  void show(std::shared_ptr<ViewController> page, bool animated);

  PageViewDataSource* dataSource = nullptr;
  PageViewDelegate* delegate = nullptr;
  std::shared_ptr<ViewController> current;
  bool onScreen = false;
};

}  // namespace ui
