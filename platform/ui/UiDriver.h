#pragma once

#include "Geometry.h"
#include "PageViewController.h"
#include "TableView.h"
#include "UiObject.h"
#include "Window.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace ui {

class SearchBar;
class SegmentedControl;
class TextField;
class TextView;

// Drives a window as a user would, for tests: taps, typing, choices, swipes and long touches. Time passes only
// through the advance function the test gives (it runs the main loop through the span, usually on a fake
// clock); every step ends with a zero advance, so that work posted to the loop has run.
class UiDriver {
 public:
  using Advance = std::function<void(std::chrono::nanoseconds)>;

  // Between the touches of a double tap.
  static constexpr std::chrono::milliseconds kTapGap{100};

  UiDriver(Window& window, Advance advance);

  Window& window() const { return target; }
  ViewController* topController() const { return target.topViewController(); }
  // The object in the outlet of the controller (the top one when none is given).
  std::shared_ptr<UiObject> outlet(const std::string& name, ViewController* controller = nullptr) const;
  template <class T>
  std::shared_ptr<T> outletAs(const std::string& name, ViewController* controller = nullptr) const {
    return std::dynamic_pointer_cast<T>(outlet(name, controller));
  }

  // Taps at the view's centre, as many times as asked, a double tap's touches kTapGap apart.
  void tap(const View& view, int taps = 1);
  void tapAt(Point windowPoint, int taps = 1);
  // Taps the view or the bar button item in the top controller's outlet; false when there is none.
  bool tapOutlet(const std::string& name);
  // A finger held at the point for the duration, the main loop running meanwhile.
  void touchAt(Point windowPoint, std::chrono::nanoseconds duration);

  // Types each character of the UTF-8 text through the field's hooks; "\n" is the return key. The field becomes
  // first responder first.
  void type(TextField& field, const std::string& text);
  void type(TextView& view, const std::string& text);
  void selectSegment(SegmentedControl& control, int segment);
  void selectRow(TableView& table, IndexPath path);
  void searchText(SearchBar& bar, const std::string& text);
  bool swipe(PageViewController& pages, PageViewController::Direction direction, bool completed);
  // Taps the button of that title on the topmost alert, dialog or sheet of the window; false when none has it.
  bool tapAlertAction(const std::string& title);

  // Lets the main loop run what is due now.
  void settle() { advance(std::chrono::nanoseconds::zero()); }

 private:
  Window& target;
  Advance advance;
};

}  // namespace ui
