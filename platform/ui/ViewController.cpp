/*
 * Loads a controller's view on demand and runs modal presentation and parent-child containment. A
 * presentation links two controllers, the presenter owning the presented one and the latter
 * pointing back raw, and puts the new view straight into the window; dismissal takes the views out
 * and cuts the links. Both run the "will" callbacks at once and leave the "did" callbacks and the
 * completion to a closure, called directly or posted to the main loop when animated.
 */
#include "ViewController.h"

#include "DeviceInfo.h"
#include "LayoutLoader.h"
#include "MainLoop.h"
#include "MainThread.h"
#include "PlatformLog.h"
#include "Window.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <typeinfo>

namespace ui {

ViewController::ViewController(std::string layoutName) : layout(std::move(layoutName)) {
  requireMainThread("ViewController::ViewController");
}

// The presented controller and the children may outlive this one through other owners, so their
// raw pointers back to it are cleared here.
ViewController::~ViewController() {
  if (rootView) rootView->setOwningController(nullptr);
  if (presented) presented->presenter = nullptr;
  for (auto& child : childControllers) child->parent = nullptr;
}

std::string ViewController::description() const {
  const char* mangled = typeid(*this).name();
  int status = 0;
  // The demangler allocates its result with malloc, hence the free below, which accepts null when
  // demangling fails and the raw name is used.
  char* readable = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = (status == 0 && readable) ? readable : mangled;
  std::free(readable);
  return name;
}

View& ViewController::view() { return *viewHandle(); }

std::shared_ptr<View> ViewController::viewHandle() {
  requireMainThread("ViewController::view");
  if (!rootView) {
    // Reached when loadView asks for the view before calling setView; without the flag the two
    // would call each other without end. After setView the same request simply returns the view.
    if (loadingView) throw std::logic_error(description() + ": its view was asked for while it loads");
    loadingView = true;
    try {
      loadView();
    } catch (...) {
      // Cleared on failure too, so that a later call can try the load again.
      loadingView = false;
      throw;
    }
    loadingView = false;
    // An overriding loadView may return without setting a view; a plain one stands in, so callers
    // always get a view.
    if (!rootView) setView(std::make_shared<View>());
    viewDidLoad();
  }
  return rootView;
}

void ViewController::loadView() {
  if (layout.empty()) {
    setView(std::make_shared<View>());
  } else {
    setView(LayoutLoader::loadView(layout, *this));
  }
}

void ViewController::setView(std::shared_ptr<View> view) {
  if (rootView) rootView->setOwningController(nullptr);
  rootView = std::move(view);
  if (rootView) rootView->setOwningController(this);
}

// Never loads the view: a controller whose view has not been loaded has no window and therefore
// cannot present.
Window* ViewController::window() const { return rootView ? rootView->window() : nullptr; }

Responder* ViewController::nextResponder() const {
  if (!rootView) return nullptr;
  return rootView->superview();
}

void ViewController::refuse(const std::string& reason) const { platform::writeLog("Warning: " + reason); }

bool ViewController::present(std::shared_ptr<ViewController> controller, bool animated, Completion completion) {
  requireMainThread("ViewController::present");
  if (!controller) return false;
  const std::string attempt = "Attempt to present " + controller->description() + " on " + description();
  Window* shown = window();
  if (!shown) {
    refuse(attempt + " whose view is not in the window hierarchy");
    return false;
  }
  // The slot stays taken until an animated dismissal finishes, so a new presentation in the
  // meantime is refused as well.
  if (presented) {
    refuse(attempt + " which is already presenting " + presented->description());
    return false;
  }
  if (controller->presenter || controller.get() == this) {
    refuse(attempt + " which is already presented");
    return false;
  }
  if (platform::DeviceInfo::current().idiom() == platform::DeviceIdiom::kTablet &&
      controller->requiresPopoverAnchorOnTablet() && !controller->hasPopoverAnchor()) {
    refuse(attempt + " with no popover anchor, which a tablet requires");
    return false;
  }

  presented = controller;
  controller->presenter = this;
  controller->beingPresented = true;
  // May load the view, so viewDidLoad runs before the appearance callbacks. The presenter's own
  // view stays in the window.
  auto view = controller->viewHandle();
  view->setFrame(shown->bounds());
  shown->addSubview(view);
  const bool covers = controller->coversPresenter();
  if (covers) viewWillDisappear(animated);
  controller->viewWillAppear(animated);

  // The closure holds both controllers, keeping them alive until an animated presentation ends.
  auto self = shared_from_this();
  auto finish = [self, controller, covers, animated, completion = std::move(completion)] {
    controller->beingPresented = false;
    if (covers) self->viewDidDisappear(animated);
    controller->viewDidAppear(animated);
    if (completion) completion();
  };
  if (animated) {
    platform::mainLoop().post(std::move(finish));
  } else {
    finish();
  }
  return true;
}

void ViewController::dismiss(bool animated, Completion completion) {
  requireMainThread("ViewController::dismiss");
  if (!presented) {
    // The presenter does hold a presented controller, this one, so the call goes up one level at
    // most. With neither a presented controller nor a presenter, nothing happens and the
    // completion is not called.
    if (presenter) presenter->dismiss(animated, std::move(completion));
    return;
  }
  auto target = presented;
  // Nothing that goes with a dismissal in progress, of the target or of a controller under it, is dismissed again:
  // the presenter on its way out would appear again.
  for (const ViewController* going = target.get(); going; going = going->presenter) {
    if (going->beingDismissed) {
      refuse("Attempt to dismiss " + target->description() + " while " + going->description() +
             " is being dismissed");
      return;
    }
  }
  // The controllers presented over the target go with it; the topmost is the one the user sees leave.
  std::vector<std::shared_ptr<ViewController>> chain{target};
  while (chain.back()->presented) chain.push_back(chain.back()->presented);
  // If A presents B and B presents C, dismissing from A gives target B, chain {B, C} and top C: C
  // gets the disappearance callbacks, and A the appearance ones if B covers it. Dismissing from C
  // goes through B and removes C alone.
  auto top = chain.back();
  target->beingDismissed = true;
  const bool covered = target->coversPresenter();
  top->viewWillDisappear(animated);
  if (covered) viewWillAppear(animated);

  auto self = shared_from_this();
  // The chain's shared pointers keep its controllers alive while the links that owned them are
  // reset.
  auto finish = [self, chain, top, target, covered, animated, completion = std::move(completion)] {
    for (auto controller = chain.rbegin(); controller != chain.rend(); ++controller) {
      // Checked first because view() would load a view merely to remove it.
      if ((*controller)->isViewLoaded()) (*controller)->view().removeFromSuperview();
    }
    top->viewDidDisappear(animated);
    for (auto& controller : chain) {
      controller->presenter = nullptr;
      controller->presented.reset();
    }
    target->beingDismissed = false;
    // Freed before viewDidAppear and the completion run, so either may present another controller.
    if (self->presented == target) self->presented.reset();
    if (covered) self->viewDidAppear(animated);
    if (completion) completion();
  };
  if (animated) {
    platform::mainLoop().post(std::move(finish));
  } else {
    finish();
  }
}

// The view is held weakly: once it is destroyed, the anchor counts as missing and a tablet
// presentation that needs one is refused.
void ViewController::setPopoverAnchor(const std::shared_ptr<View>& view, const Rect& rect) {
  popoverView = view;
  popoverRect = rect;
}

void ViewController::addChild(std::shared_ptr<ViewController> child) {
  requireMainThread("ViewController::addChild");
  if (!child || child.get() == this) return;
  // Keeps a child under one parent at a time; adding a child again to the same parent moves it to
  // the end. Only the controller links change, the views are left to the caller.
  child->removeFromParent();
  child->parent = this;
  childControllers.push_back(std::move(child));
}

void ViewController::removeFromParent() {
  requireMainThread("ViewController::removeFromParent");
  if (!parent) return;
  // The parent's list may hold the last reference; without this one, erasing the entry would
  // destroy the controller before its parent pointer is cleared.
  auto self = shared_from_this();
  std::erase(parent->childControllers, self);
  parent = nullptr;
}

}  // namespace ui
