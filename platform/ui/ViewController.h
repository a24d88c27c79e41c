#pragma once

#include "OutletTarget.h"
#include "Responder.h"
#include "View.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ui {

class Window;

enum class ModalTransitionStyle { kCoverVertical, kFlipHorizontal, kCrossDissolve };

// The controller of one screen. Its view is made on first use: from the screen layout of its name when it has
// one, else by loadView; viewDidLoad follows. A controller presents another over the whole window; an animated
// presentation or dismissal ends on a later turn of the main loop, a plain one before the call returns.
// Controllers live in shared pointers: a presenter owns what it presents.
class ViewController : public Responder, public OutletTarget, public std::enable_shared_from_this<ViewController> {
 public:
  using Completion = std::function<void()>;

  explicit ViewController(std::string layoutName = "");
  ~ViewController() override;
  ViewController(const ViewController&) = delete;
  ViewController& operator=(const ViewController&) = delete;

  // Loads the view when needed; a layout that fails to load throws its LayoutError.
  View& view();
  std::shared_ptr<View> viewHandle();
  bool isViewLoaded() const { return rootView != nullptr; }
  const std::string& layoutName() const { return layout; }
  // A readable name for log lines: the class name.
  std::string description() const;
  Window* window() const;

  virtual void loadView();
  virtual void viewDidLoad() {}
  virtual void viewWillAppear(bool /*animated*/) {}
  virtual void viewDidAppear(bool /*animated*/) {}
  virtual void viewWillDisappear(bool /*animated*/) {}
  virtual void viewDidDisappear(bool /*animated*/) {}
  virtual void viewWillLayoutSubviews() {}
  virtual void viewDidLayoutSubviews() {}
  // Interface orientations by their platform values (3: landscape right).
  virtual bool shouldAutorotate(int /*orientation*/) const { return true; }

  ModalTransitionStyle modalTransitionStyle() const { return transition; }
  void setModalTransitionStyle(ModalTransitionStyle value) { transition = value; }

  // Presents the controller over the window. Refused and logged, answering false, when this controller's view is
  // not in a window, when it already presents one, when the controller is already presented, or when it needs a
  // popover anchor on a tablet and has none.
  bool present(std::shared_ptr<ViewController> controller, bool animated, Completion completion = {});
  // Dismisses the controller this one presents, or else this one from its presenter, with whatever is presented
  // over it.
  void dismiss(bool animated, Completion completion = {});
  ViewController* presentedViewController() const { return presented.get(); }
  ViewController* presentingViewController() const { return presenter; }
  bool isBeingPresented() const { return beingPresented; }
  bool isBeingDismissed() const { return beingDismissed; }

  // Where a popover shows on a tablet: a view and a rectangle in its coordinates.
  void setPopoverAnchor(const std::shared_ptr<View>& view, const Rect& rect);
  bool hasPopoverAnchor() const { return !popoverView.expired(); }
  View* popoverAnchorView() const { return popoverView.lock().get(); }
  const Rect& popoverAnchorRect() const { return popoverRect; }

  // Child controllers whose views live in this one's.
  void addChild(std::shared_ptr<ViewController> child);
  void removeFromParent();
  ViewController* parentViewController() const { return parent; }
  const std::vector<std::shared_ptr<ViewController>>& children() const { return childControllers; }

  Responder* nextResponder() const override;

 protected:
  // Puts the view in place from loadView.
  void setView(std::shared_ptr<View> view);
  // Whether presenting this controller on a tablet needs a popover anchor.
  virtual bool requiresPopoverAnchorOnTablet() const { return false; }
  // Whether this controller, once presented, hides its presenter, which then disappears and appears again around
  // it; an alert shows over its presenter instead.
  virtual bool coversPresenter() const { return true; }

 private:
  void refuse(const std::string& reason) const;

  std::string layout;
  std::shared_ptr<View> rootView;
  bool loadingView = false;
  ModalTransitionStyle transition = ModalTransitionStyle::kCoverVertical;
  std::shared_ptr<ViewController> presented;
  ViewController* presenter = nullptr;
  bool beingPresented = false;
  bool beingDismissed = false;
  std::weak_ptr<View> popoverView;
  Rect popoverRect;
  ViewController* parent = nullptr;
  std::vector<std::shared_ptr<ViewController>> childControllers;
};

}  // namespace ui
