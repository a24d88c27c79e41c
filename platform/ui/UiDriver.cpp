/*
 * Turns the steps of a test into touches on the window or direct calls on controls, and settles
 * after the steps it performs, so that posted work has run before the next one. Taps and long
 * touches go in as window points, while typing, segments, rows, searches, swipes and alert buttons
 * reach their target without a touch.
 */
#include "UiDriver.h"

#include "BarButtonItem.h"
#include "ModalPanel.h"
#include "SearchBar.h"
#include "SegmentedControl.h"
#include "TextField.h"
#include "TextView.h"

#include <vector>

namespace ui {
namespace {

// The characters of a UTF-8 text, each as its bytes; a stray byte is a character of its own.
std::vector<std::string> characters(const std::string& text) {
  std::vector<std::string> result;
  size_t index = 0;
  while (index < text.size()) {
    const auto lead = static_cast<uint8_t>(text[index]);
    // The lead byte alone decides the length, and the bytes after it are not checked: 0xC3 takes 2
    // bytes, 0xE2 takes 3. A lead whose sequence would run past the end is taken alone, as 1 byte.
    size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (index + length > text.size()) length = 1;
    result.push_back(text.substr(index, length));
    index += length;
  }
  return result;
}

// The topmost panel in the view's tree that has a button of that title.
ModalPanel* panelWithButton(View& view, const std::string& title) {
  // Later subviews lie in front, so the search runs from last to first and looks at the view
  // itself only after them. A hidden subview rules out its whole subtree.
  for (auto child = view.subviews().rbegin(); child != view.subviews().rend(); ++child) {
    if ((*child)->isHidden()) continue;
    if (auto* found = panelWithButton(**child, title)) return found;
  }
  auto* panel = dynamic_cast<ModalPanel*>(&view);
  if (panel && !panel->isHidden()) {
    for (const auto& button : panel->buttonTitles()) {
      if (button == title) return panel;
    }
  }
  return nullptr;
}

}  // namespace

UiDriver::UiDriver(Window& window, Advance advance) : target(window), advance(std::move(advance)) {}

std::shared_ptr<UiObject> UiDriver::outlet(const std::string& name, ViewController* controller) const {
  ViewController* owner = controller ? controller : topController();
  return owner ? owner->outlet(name) : nullptr;
}

void UiDriver::tap(const View& view, int taps) {
  const Rect shape = view.bounds();
  tapAt(view.convertToWindow(center(shape)), taps);
}

void UiDriver::tapAt(Point windowPoint, int taps) {
  for (int touch = 0; touch < taps; ++touch) {
    // The gap falls between taps only: three taps advance by kTapGap twice.
    if (touch > 0) advance(kTapGap);
    target.touchBegan(windowPoint);
    settle();
    target.touchEnded(windowPoint);
    settle();
  }
}

bool UiDriver::tapOutlet(const std::string& name) {
  auto object = outlet(name);
  // An item is run directly and its own result is returned. A view gets a touch at its centre,
  // where true means only that the touch was sent.
  if (auto item = std::dynamic_pointer_cast<BarButtonItem>(object)) {
    const bool ran = item->tap();
    settle();
    return ran;
  }
  auto view = std::dynamic_pointer_cast<View>(object);
  if (!view) return false;
  tap(*view);
  return true;
}

void UiDriver::touchAt(Point windowPoint, std::chrono::nanoseconds duration) {
  target.touchBegan(windowPoint);
  settle();
  advance(duration);
  target.touchEnded(windowPoint);
  settle();
}

void UiDriver::type(TextField& field, const std::string& text) {
  field.becomeFirstResponder();
  settle();
  // The answer of typeCharacter is dropped, so a character the delegate refuses is skipped and
  // typing goes on with the next one.
  for (const auto& character : characters(text)) {
    field.typeCharacter(character);
    settle();
  }
}

void UiDriver::type(TextView& view, const std::string& text) {
  view.becomeFirstResponder();
  settle();
  for (const auto& character : characters(text)) {
    view.typeCharacter(character);
    settle();
  }
}

void UiDriver::selectSegment(SegmentedControl& control, int segment) {
  control.selectSegment(segment);
  settle();
}

void UiDriver::selectRow(TableView& table, IndexPath path) {
  table.selectRow(path);
  settle();
}

void UiDriver::searchText(SearchBar& bar, const std::string& text) {
  bar.userChangedText(text);
  settle();
}

bool UiDriver::swipe(PageViewController& pages, PageViewController::Direction direction, bool completed) {
  const bool moved = pages.swipe(direction, completed);
  settle();
  return moved;
}

bool UiDriver::tapAlertAction(const std::string& title) {
  auto* panel = panelWithButton(target, title);
  if (!panel) return false;
  panel->tapButton(title);
  settle();
  return true;
}

}  // namespace ui
