/*
 * Builds a dimmed view with a white panel in it and stacks title, message, content and buttons
 * there from top to bottom. setContent and setButtons swap subviews and ask for layout;
 * layoutSubviews then works out the frames in one pass, the panel's own last because its height is
 * the sum of what it holds. Taps, whether real or made by tapButton, run the button's touch
 * action, which passes the button's index to the one stored handler.
 */
#include "ModalPanel.h"

#include "Renderer.h"

#include <algorithm>

namespace ui {
namespace {

constexpr double kPanelWidth = 270;
constexpr double kMargin = 10;
constexpr double kButtonHeight = 44;

}  // namespace

ModalPanel::ModalPanel()
    : panel(std::make_shared<View>()), title(std::make_shared<Label>()), message(std::make_shared<Label>()) {
  setBackgroundColor(Color::grey(0, 0.4));
  panel->setBackgroundColor(Color::white());
  title->setBold(true);
  title->setTextAlignment(TextAlignment::kCenter);
  message->setTextAlignment(TextAlignment::kCenter);
  // Zero sets no fixed number of lines: the label shows as many as its box holds, and
  // layoutSubviews sizes that box to the message.
  message->setNumberOfLines(0);
  message->setFontSize(13);
  panel->addSubview(title);
  panel->addSubview(message);
  addSubview(panel);
}

void ModalPanel::setContent(std::shared_ptr<View> view) {
  requireMain("ModalPanel::setContent");
  if (contentView) contentView->removeFromSuperview();
  contentView = std::move(view);
  if (contentView) panel->addSubview(contentView);
  setNeedsLayout();
}

void ModalPanel::setButtons(std::vector<std::string> titles, ButtonHandler handler) {
  requireMain("ModalPanel::setButtons");
  for (auto& button : buttons) button->removeFromSuperview();
  buttons.clear();
  onButton = std::move(handler);
  for (size_t index = 0; index < titles.size(); ++index) {
    auto button = std::make_shared<Button>();
    button->setTitle(titles[index]);
    button->setTitleColor(Color{0, 0.48, 1, 1});
    // The action captures this without owning it; a shared pointer here would form a cycle, since
    // the panel holds its buttons.
    button->addAction(control_event::kTouchUpInside, titles[index], [this, index](Control&, const Event*) {
      if (onButton) onButton(static_cast<int>(index));
    });
    panel->addSubview(button);
    buttons.push_back(std::move(button));
  }
  setNeedsLayout();
}

std::vector<std::string> ModalPanel::buttonTitles() const {
  std::vector<std::string> titles;
  for (const auto& button : buttons) titles.push_back(button->title(control_state::kNormal).value_or(""));
  return titles;
}

bool ModalPanel::tapButton(const std::string& buttonTitle) {
  requireMain("ModalPanel::tapButton");
  const auto titles = buttonTitles();
  // The titles are in button order, so a position in them is also a button's index. Of two buttons
  // with the same title, the first is tapped.
  auto found = std::find(titles.begin(), titles.end(), buttonTitle);
  if (found == titles.end()) return false;
  // The handler may drop this panel's last reference.
  auto keep = shared_from_this();
  buttons[static_cast<size_t>(found - titles.begin())]->sendActionsForControlEvents(control_event::kTouchUpInside);
  return true;
}

void ModalPanel::layoutSubviews() {
  const double width = std::min(kPanelWidth, frame().width);
  const double inner = std::max(0.0, width - 2 * kMargin);
  double y = kMargin;
  title->setFrame({kMargin, y, inner, title->text().empty() ? 0.0 : 24.0});
  y += title->frame().height;
  // The message wrapped within the panel, all of it.
  const double messageHeight =
      message->text().empty()
          ? 0
          : std::max(message->textLayout().estimatedSize(13).height, Renderer::textSize(*message, inner).height) + 4;
  message->setFrame({kMargin, y, inner, messageHeight});
  // Without a title or a message, the content starts at the top margin: no empty band above it.
  y += messageHeight;
  // y has moved past the margin only if something was placed: a title alone takes it from 10 to
  // 34, and the gap then makes it 44.
  if (y > kMargin) y += kMargin;
  if (contentView) {
    // The content keeps its own size and is only centred, so it needs a size before this layout.
    contentView->setFrame(
        {(width - contentView->frame().width) / 2, y, contentView->frame().width, contentView->frame().height});
    y += contentView->frame().height + kMargin;
  }
  // Two buttons share a row, as alerts show them; more stack.
  if (buttons.size() == 2) {
    buttons[0]->setFrame({0, y, width / 2, kButtonHeight});
    buttons[1]->setFrame({width / 2, y, width / 2, kButtonHeight});
    y += kButtonHeight;
  } else {
    for (auto& button : buttons) {
      button->setFrame({0, y, width, kButtonHeight});
      y += kButtonHeight;
    }
  }
  // In a 320 by 480 view, a title and two buttons give y = 88, so the panel lies at 25, 196. A
  // panel taller than the view starts at its top edge.
  panel->setFrame({(frame().width - width) / 2, std::max(0.0, (frame().height - y) / 2), width, y});
}

}  // namespace ui
