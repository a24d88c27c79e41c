#pragma once

#include "Button.h"
#include "Label.h"
#include "View.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ui {

// A panel in the middle of a dimmed full-window view: a title, a message, an optional content view and a row of
// buttons. Alerts, dialog containers and share sheets show themselves with it.
class ModalPanel : public View {
 public:
  using ButtonHandler = std::function<void(int index)>;

  ModalPanel();

  void setTitle(std::string value) { title->setText(std::move(value)); }
  const std::string& titleText() const { return title->text(); }
  void setMessage(std::string value) { message->setText(std::move(value)); }
  const std::string& messageText() const { return message->text(); }
  void setContent(std::shared_ptr<View> view);
  View* content() const { return contentView.get(); }
  void setButtons(std::vector<std::string> titles, ButtonHandler handler);
  std::vector<std::string> buttonTitles() const;
  // What a tap on the button of that title does; false when there is none.
  bool tapButton(const std::string& buttonTitle);

  void layoutSubviews() override;

 private:
  std::shared_ptr<View> panel;
  std::shared_ptr<Label> title;
  std::shared_ptr<Label> message;
  std::shared_ptr<View> contentView;
  std::vector<std::shared_ptr<Button>> buttons;
  ButtonHandler onButton;
};

}  // namespace ui
