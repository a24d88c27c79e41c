#pragma once

#include "Control.h"
#include "Utf16Text.h"

#include <string>

namespace ui {

class TextField;

enum class KeyboardType { kDefault, kEmailAddress, kPhonePad, kNumberPad };
enum class ReturnKeyType { kDefault, kNext, kDone, kSearch };

class TextFieldDelegate {
 public:
  virtual ~TextFieldDelegate() = default;
  // Whether typing may replace the range (UTF-16 units of the current text) with the replacement.
  virtual bool shouldChangeCharacters(TextField&, Utf16Range, const std::string&) { return true; }
  virtual bool shouldReturn(TextField&) { return true; }
};

// One line of editable text.
class TextField : public Control {
 public:
  using Control::Control;

  const std::string& text() const { return fieldText; }
  void setText(std::string value);
  const std::string& placeholder() const { return placeholderText; }
  void setPlaceholder(std::string value);
  bool isSecureTextEntry() const { return secure; }
  void setSecureTextEntry(bool value) { secure = value; }
  KeyboardType keyboardType() const { return keyboard; }
  void setKeyboardType(KeyboardType value) { keyboard = value; }
  ReturnKeyType returnKeyType() const { return returnKey; }
  void setReturnKeyType(ReturnKeyType value) { returnKey = value; }
  const Color& textColor() const { return color; }
  void setTextColor(Color value) { color = value; }
  double fontSize() const { return pointSize; }
  void setFontSize(double value) { pointSize = value > 0 ? value : pointSize; }
  void setDelegate(TextFieldDelegate* value) { delegate = value; }

  // The keyboard typing one character (UTF-8) at the end of the text, through the delegate's hook. A line feed
  // that the hook lets through is the return key: it asks shouldReturn and sends editing-did-end-on-exit, and
  // is not inserted. Answers whether the hook let the character through.
  bool typeCharacter(const std::string& character);

  bool canBecomeFirstResponder() const override { return isEnabled(); }
  bool wantsKeyboard() const override { return true; }
  std::string accessibilityValue() const override { return secure ? std::string() : fieldText; }
  void touchesEnded(const Touches& touches, const Event& event) override;

 private:
  std::string fieldText;
  std::string placeholderText;
  bool secure = false;
  KeyboardType keyboard = KeyboardType::kDefault;
  ReturnKeyType returnKey = ReturnKeyType::kDefault;
  Color color = Color::black();
  double pointSize = 17;
  TextFieldDelegate* delegate = nullptr;
};

}  // namespace ui
