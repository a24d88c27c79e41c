/*
 * Turns a JSON layout into live UI objects and ties them to the outlets and actions of an owner.
 * The loaders read a resource of limited size and pass its text to a Builder that lives for one
 * call. The Builder walks the descriptions depth first, makes objects through a registry of
 * factories and attaches them to their parents. Outlets are collected during the walk and bound
 * after it, and then the objects are told that they are awake. A bad entry stops the load with a
 * LayoutError. The registry is shared by the loads and is used on the main thread.
 */
#include "LayoutLoader.h"

#include "ActivityIndicatorView.h"
#include "BarButtonItem.h"
#include "Button.h"
#include "ImageView.h"
#include "JsonReader.h"
#include "Label.h"
#include "MainThread.h"
#include "NavigationBar.h"
#include "Paths.h"
#include "ProgressView.h"
#include "ScrollView.h"
#include "SearchBar.h"
#include "SegmentedControl.h"
#include "TableView.h"
#include "TableViewCell.h"
#include "TapRecognizer.h"
#include "TextField.h"
#include "TextView.h"
#include "Toolbar.h"
#include "WebView.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>

namespace ui {
namespace {

using Json = nlohmann::json;

// The built-in kinds are filled in at the first call, whoever makes it. A class registered before
// the first layout is loaded therefore replaces a built-in kind of the same name instead of being
// overwritten by it later.
std::map<std::string, LayoutLoader::Factory>& registry() {
  static std::map<std::string, LayoutLoader::Factory> classes = [] {
    std::map<std::string, LayoutLoader::Factory> builtIn;
    // The null pointer only tells the templated lambda which type T to use and is not
    // dereferenced. The stored factory makes a new object at each call.
    auto add = [&]<class T>(const char* kind, T*) { builtIn[kind] = [] { return std::make_shared<T>(); }; };
    add("View", static_cast<View*>(nullptr));
    add("Label", static_cast<Label*>(nullptr));
    add("Button", static_cast<Button*>(nullptr));
    add("ImageView", static_cast<ImageView*>(nullptr));
    add("TextField", static_cast<TextField*>(nullptr));
    add("TextView", static_cast<TextView*>(nullptr));
    add("SegmentedControl", static_cast<SegmentedControl*>(nullptr));
    add("ScrollView", static_cast<ScrollView*>(nullptr));
    add("ProgressView", static_cast<ProgressView*>(nullptr));
    add("ActivityIndicatorView", static_cast<ActivityIndicatorView*>(nullptr));
    add("SearchBar", static_cast<SearchBar*>(nullptr));
    add("NavigationBar", static_cast<NavigationBar*>(nullptr));
    add("NavigationItem", static_cast<NavigationItem*>(nullptr));
    add("BarButtonItem", static_cast<BarButtonItem*>(nullptr));
    add("Toolbar", static_cast<Toolbar*>(nullptr));
    add("WebView", static_cast<WebView*>(nullptr));
    add("TableView", static_cast<TableView*>(nullptr));
    add("TableViewCell", static_cast<TableViewCell*>(nullptr));
    add("TapRecognizer", static_cast<TapRecognizer*>(nullptr));
    return builtIn;
  }();
  return classes;
}

// The event names a layout may use as keys of "actions", with the bits a control registers them
// under. A name not listed here fails the load in bindActions.
const std::map<std::string, uint32_t>& controlEvents() {
  static const std::map<std::string, uint32_t> events = {
      {"touchDown", control_event::kTouchDown},
      {"touchUpInside", control_event::kTouchUpInside},
      {"valueChanged", control_event::kValueChanged},
      {"editingDidBegin", control_event::kEditingDidBegin},
      {"editingChanged", control_event::kEditingChanged},
      {"editingDidEnd", control_event::kEditingDidEnd},
      {"editingDidEndOnExit", control_event::kEditingDidEndOnExit},
  };
  return events;
}

// Accepts whole and fractional numbers whose magnitude is at most the maximum coordinate. The sign
// is left to the callers, since an origin may be negative but a size may not.
std::optional<double> coordinate(const Json& value) {
  if (!value.is_number()) return std::nullopt;
  const double number = value.get<double>();
  // The finite test is needed for NaN, because a comparison with NaN is false and the limit alone
  // would let it through.
  if (!std::isfinite(number) || std::fabs(number) > LayoutLoader::kMaximumCoordinate) return std::nullopt;
  return number;
}

// Takes numbers written as integers, with both bounds included; 3.0 is a floating-point value to
// the JSON library and is refused. The upper bound must not be negative, because it is cast to
// unsigned below.
std::optional<int> smallInt(const Json& value, int low, int high) {
  if (!value.is_number_integer()) return std::nullopt;
  if (value.is_number_unsigned()) {
    const auto number = value.get<uint64_t>();
    // The upper bound is compared unsigned first: 18446744073709551615 cast straight to a signed
    // type would become -1 and could pass as small. Once that test has passed, the cast for the
    // lower bound is exact.
    if (number > static_cast<uint64_t>(high) || static_cast<int64_t>(number) < low) return std::nullopt;
    return static_cast<int>(number);
  }
  const auto number = value.get<int64_t>();
  if (number < low || number > high) return std::nullopt;
  return static_cast<int>(number);
}

// Accepts 0 to 1 with both ends included, for alpha, progress and colour components.
std::optional<double> unitValue(const Json& value) {
  if (!value.is_number()) return std::nullopt;
  const double number = value.get<double>();
  // Written as a negated range so that NaN, for which both comparisons are false, is refused too.
  if (!(number >= 0 && number <= 1)) return std::nullopt;
  return number;
}

// Reads "#" with six or eight hexadecimal digits, or a list of three or four numbers from 0 to 1.
// With six digits or three numbers the last component becomes 1.
std::optional<Color> color(const Json& value) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if ((text.size() != 7 && text.size() != 9) || text[0] != '#') return std::nullopt;
    uint32_t bits = 0;
    auto [end, error] = std::from_chars(text.data() + 1, text.data() + text.size(), bits, 16);
    // The parse stops at the first character that is no hexadecimal digit, so "#12G456" would
    // yield 0x12. Requiring it to end at the end of the text refuses such a value.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    // Six digits are moved up to make room for a full last component: "#FF8000" gives 0xFF8000,
    // then 0xFF8000FF, which reads as 1, about 0.5, 0 and 1.
    if (text.size() == 7) bits = (bits << 8) | 0xFF;
    return Color{((bits >> 24) & 0xFF) / 255.0, ((bits >> 16) & 0xFF) / 255.0, ((bits >> 8) & 0xFF) / 255.0,
                 (bits & 0xFF) / 255.0};
  }
  if (value.is_array() && (value.size() == 3 || value.size() == 4)) {
    // The fourth component starts at 1, so a list of three needs no case of its own.
    double components[4] = {0, 0, 0, 1};
    for (size_t i = 0; i < value.size(); ++i) {
      auto component = unitValue(value[i]);
      if (!component) return std::nullopt;
      components[i] = *component;
    }
    return Color{components[0], components[1], components[2], components[3]};
  }
  return std::nullopt;
}

// A control state by its names joined with "+" ("selected+highlighted"), or as a hexadecimal number ("0x10000").
std::optional<uint64_t> controlState(const std::string& text) {
  if (text.rfind("0x", 0) == 0) {
    // The target is 32 bits wide, so a larger number is reported as out of range and refused
    // instead of being cut off.
    uint32_t bits = 0;
    auto [end, error] = std::from_chars(text.data() + 2, text.data() + text.size(), bits, 16);
    if (error != std::errc() || end != text.data() + text.size() || text.size() == 2) return std::nullopt;
    return bits;
  }
  static const std::map<std::string, uint64_t> names = {{"normal", control_state::kNormal},
                                                        {"highlighted", control_state::kHighlighted},
                                                        {"disabled", control_state::kDisabled},
                                                        {"selected", control_state::kSelected}};
  uint64_t bits = 0;
  size_t start = 0;
  // Takes one name per pass. For "selected+highlighted" the first "+" is at 8, so the first pass
  // reads "selected" and the second starts at 9 and runs to the end. A repeated name changes
  // nothing, since the bits are joined with OR.
  while (true) {
    const size_t end = text.find('+', start);
    // After a trailing "+" the start equals the length, where substr gives an empty string rather
    // than throwing. The empty name is not in the map, so "selected+" is refused as a whole, as is
    // an empty text.
    auto found = names.find(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (found == names.end()) return std::nullopt;
    bits |= found->second;
    if (end == std::string::npos) return bits;
    start = end + 1;
  }
}

// Maps a JSON string to an enum value by exact, case-sensitive match. A value that is no string
// and a word that is not listed both give nothing, which the callers report as a bad value.
template <class Enum>
std::optional<Enum> choice(const Json& value, const std::map<std::string, Enum>& choices) {
  if (!value.is_string()) return std::nullopt;
  auto found = choices.find(value.get_ref<const std::string&>());
  if (found == choices.end()) return std::nullopt;
  return found->second;
}

// How a property went: applied, unknown for this kind, or known with a value it cannot take.
enum class Outcome { kApplied, kUnknown, kBadValue };

// Handles the properties whose value is a string. The type is checked before the kind, so a number
// under one of these keys is a bad value even on an object that lacks the property. A key that
// matches no class of the object falls out of the chain and ends as unknown.
Outcome applyText(UiObject& object, const std::string& key, const Json& value) {
  if (!value.is_string()) return Outcome::kBadValue;
  const auto& text = value.get_ref<const std::string&>();
  if (key == "text") {
    // The comma operator runs the setter and then yields the outcome, which keeps each class on
    // one line; the same form is used throughout the functions below.
    if (auto* label = dynamic_cast<Label*>(&object)) return label->setText(text), Outcome::kApplied;
    if (auto* field = dynamic_cast<TextField*>(&object)) return field->setText(text), Outcome::kApplied;
    if (auto* textView = dynamic_cast<TextView*>(&object)) return textView->setText(text), Outcome::kApplied;
    if (auto* search = dynamic_cast<SearchBar*>(&object)) return search->setText(text), Outcome::kApplied;
  } else if (key == "placeholder") {
    if (auto* field = dynamic_cast<TextField*>(&object)) return field->setPlaceholder(text), Outcome::kApplied;
    if (auto* search = dynamic_cast<SearchBar*>(&object)) return search->setPlaceholder(text), Outcome::kApplied;
  } else if (key == "title") {
    if (auto* button = dynamic_cast<Button*>(&object)) return button->setTitle(text), Outcome::kApplied;
    if (auto* item = dynamic_cast<NavigationItem*>(&object)) return item->setTitle(text), Outcome::kApplied;
    if (auto* barItem = dynamic_cast<BarButtonItem*>(&object)) return barItem->setTitle(text), Outcome::kApplied;
  } else if (key == "image") {
    if (auto* button = dynamic_cast<Button*>(&object)) return button->setImage(Image::named(text)), Outcome::kApplied;
    if (auto* view = dynamic_cast<ImageView*>(&object)) return view->setImage(Image::named(text)), Outcome::kApplied;
  } else if (key == "reuseIdentifier") {
    if (auto* cell = dynamic_cast<TableViewCell*>(&object)) return cell->setReuseIdentifier(text), Outcome::kApplied;
  } else if (key == "accessibilityLabel") {
    if (auto* view = dynamic_cast<View*>(&object)) return view->setAccessibilityLabel(text), Outcome::kApplied;
  } else if (key == "side") {
    // Read when the item is placed in its navigation item.
    if (dynamic_cast<BarButtonItem*>(&object))
      return text == "left" || text == "right" ? Outcome::kApplied : Outcome::kBadValue;
  }
  return Outcome::kUnknown;
}

// Handles the properties whose value must be true or false; 0, 1 and "true" are bad values. As
// with texts, the value is checked before the kind.
Outcome applyFlag(UiObject& object, const std::string& key, const Json& value) {
  if (!value.is_boolean()) return Outcome::kBadValue;
  const bool flag = value.get<bool>();
  // Null for an object that is not a view. The view properties test it, so "hidden" on such an
  // object runs on to the unknown result at the end.
  auto* view = dynamic_cast<View*>(&object);
  if (key == "hidden" && view) return view->setHidden(flag), Outcome::kApplied;
  if (key == "userInteractionEnabled" && view) return view->setUserInteractionEnabled(flag), Outcome::kApplied;
  if (key == "clipsToBounds" && view) return view->setClipsToBounds(flag), Outcome::kApplied;
  // Being enabled is a property of several classes with a setter of their own, so they are tried
  // in turn.
  if (key == "enabled") {
    if (auto* control = dynamic_cast<Control*>(&object)) return control->setEnabled(flag), Outcome::kApplied;
    if (auto* item = dynamic_cast<BarButtonItem*>(&object)) return item->setEnabled(flag), Outcome::kApplied;
    if (auto* tap = dynamic_cast<TapRecognizer*>(&object)) return tap->setEnabled(flag), Outcome::kApplied;
  }
  if (key == "selected") {
    if (auto* control = dynamic_cast<Control*>(&object)) return control->setSelected(flag), Outcome::kApplied;
  }
  if (key == "secure") {
    if (auto* field = dynamic_cast<TextField*>(&object)) return field->setSecureTextEntry(flag), Outcome::kApplied;
  }
  if (key == "editable") {
    if (auto* textView = dynamic_cast<TextView*>(&object)) return textView->setEditable(flag), Outcome::kApplied;
  }
  if (key == "bold") {
    if (auto* label = dynamic_cast<Label*>(&object)) return label->setBold(flag), Outcome::kApplied;
  }
  if (key == "animating") {
    if (auto* spinner = dynamic_cast<ActivityIndicatorView*>(&object)) {
      flag ? spinner->startAnimating() : spinner->stopAnimating();
      return Outcome::kApplied;
    }
  }
  if (key == "hidesWhenStopped") {
    if (auto* spinner = dynamic_cast<ActivityIndicatorView*>(&object)) {
      return spinner->setHidesWhenStopped(flag), Outcome::kApplied;
    }
  }
  if (key == "cancelsTouches") {
    if (auto* tap = dynamic_cast<TapRecognizer*>(&object)) return tap->setCancelsTouchesInView(flag), Outcome::kApplied;
  }
  return Outcome::kUnknown;
}

// Applies one property by its key and by what the object can be cast to. It throws nothing for a
// wrong key or value itself: make turns the outcome into an error that names the key.
Outcome applyProperty(UiObject& object, const std::string& key, const Json& value) {
  static const std::set<std::string> texts = {
      "text", "placeholder", "title", "image", "reuseIdentifier", "accessibilityLabel", "side"};
  static const std::set<std::string> flags = {
      "hidden",    "userInteractionEnabled", "clipsToBounds", "enabled", "selected", "secure", "editable", "bold",
      "animating", "hidesWhenStopped",       "cancelsTouches"};
  // A key in one of these two sets does not reach the code below. A new string or boolean property
  // therefore needs an entry in its set as well as a case in the function that applies it.
  if (texts.count(key)) return applyText(object, key, value);
  if (flags.count(key)) return applyFlag(object, key, value);

  auto* view = dynamic_cast<View*>(&object);
  if (key == "backgroundColor" || key == "tintColor" || key == "textColor" || key == "titleColor") {
    if (!view) return Outcome::kUnknown;
    // The colour is parsed before the class is known, so "titleColor" on a label is a bad value
    // when the colour is malformed and an unknown property when it is well formed.
    auto parsed = color(value);
    if (!parsed) return Outcome::kBadValue;
    if (key == "backgroundColor") return view->setBackgroundColor(parsed), Outcome::kApplied;
    if (key == "tintColor") return view->setTintColor(parsed), Outcome::kApplied;
    if (auto* label = dynamic_cast<Label*>(view); label && key == "textColor") {
      return label->setTextColor(*parsed), Outcome::kApplied;
    }
    if (auto* field = dynamic_cast<TextField*>(view); field && key == "textColor") {
      return field->setTextColor(*parsed), Outcome::kApplied;
    }
    if (auto* textView = dynamic_cast<TextView*>(view); textView && key == "textColor") {
      return textView->setTextColor(*parsed), Outcome::kApplied;
    }
    if (auto* button = dynamic_cast<Button*>(view); button && key == "titleColor") {
      return button->setTitleColor(*parsed), Outcome::kApplied;
    }
    return Outcome::kUnknown;
  }
  if (key == "alpha") {
    if (!view) return Outcome::kUnknown;
    auto alpha = unitValue(value);
    if (!alpha) return Outcome::kBadValue;
    return view->setAlpha(*alpha), Outcome::kApplied;
  }
  // Tags from -1000000 to 1000000 are taken. A bar button item is tried after the view test
  // because it has a tag setter of its own.
  if (key == "tag") {
    auto tag = smallInt(value, -1000000, 1000000);
    if (!tag) return Outcome::kBadValue;
    if (view) return view->setTag(*tag), Outcome::kApplied;
    if (auto* item = dynamic_cast<BarButtonItem*>(&object)) return item->setTag(*tag), Outcome::kApplied;
    return Outcome::kUnknown;
  }
  if (key == "contentMode") {
    if (!view) return Outcome::kUnknown;
    auto mode = choice<ContentMode>(value, {{"scaleToFill", ContentMode::kScaleToFill},
                                            {"aspectFit", ContentMode::kAspectFit},
                                            {"aspectFill", ContentMode::kAspectFill},
                                            {"center", ContentMode::kCenter}});
    if (!mode) return Outcome::kBadValue;
    return view->setContentMode(*mode), Outcome::kApplied;
  }
  if (key == "fontSize") {
    auto size = coordinate(value);
    // The coordinate limit already bounds the size from above; zero and negative sizes are refused
    // here.
    if (!size || *size <= 0) return Outcome::kBadValue;
    if (auto* label = dynamic_cast<Label*>(&object)) return label->setFontSize(*size), Outcome::kApplied;
    if (auto* field = dynamic_cast<TextField*>(&object)) return field->setFontSize(*size), Outcome::kApplied;
    if (auto* textView = dynamic_cast<TextView*>(&object)) return textView->setFontSize(*size), Outcome::kApplied;
    return Outcome::kUnknown;
  }
  // From here on, a class that does not know the key lets control run on to the next test instead
  // of returning. An object that passes several of the casts, such as one of a derived class, thus
  // gets the properties of each.
  if (auto* label = dynamic_cast<Label*>(&object)) {
    if (key == "alignment") {
      auto alignment = choice<TextAlignment>(
          value,
          {{"left", TextAlignment::kLeft}, {"center", TextAlignment::kCenter}, {"right", TextAlignment::kRight}});
      if (!alignment) return Outcome::kBadValue;
      return label->setTextAlignment(*alignment), Outcome::kApplied;
    }
    if (key == "lines") {
      // Zero is let through because a label takes it to mean as many lines as the view holds.
      auto lines = smallInt(value, 0, 1000);
      if (!lines) return Outcome::kBadValue;
      return label->setNumberOfLines(*lines), Outcome::kApplied;
    }
  }
  if (auto* button = dynamic_cast<Button*>(&object); button && key == "images") {
    if (!value.is_object()) return Outcome::kBadValue;
    // Each entry maps a control state to an image name, as in {"selected+highlighted": "star"}.
    // Images are set one by one, so a bad entry leaves earlier ones set; the load fails then and
    // the outcome is not kApplied.
    for (const auto& [state, name] : value.items()) {
      auto bits = controlState(state);
      if (!bits || !name.is_string()) return Outcome::kBadValue;
      button->setImage(Image::named(name.get<std::string>()), *bits);
    }
    return Outcome::kApplied;
  }
  if (auto* field = dynamic_cast<TextField*>(&object)) {
    if (key == "keyboardType") {
      auto type = choice<KeyboardType>(value, {{"default", KeyboardType::kDefault},
                                               {"emailAddress", KeyboardType::kEmailAddress},
                                               {"phonePad", KeyboardType::kPhonePad},
                                               {"numberPad", KeyboardType::kNumberPad}});
      if (!type) return Outcome::kBadValue;
      return field->setKeyboardType(*type), Outcome::kApplied;
    }
    if (key == "returnKeyType") {
      auto type = choice<ReturnKeyType>(value, {{"default", ReturnKeyType::kDefault},
                                                {"next", ReturnKeyType::kNext},
                                                {"done", ReturnKeyType::kDone},
                                                {"search", ReturnKeyType::kSearch}});
      if (!type) return Outcome::kBadValue;
      return field->setReturnKeyType(*type), Outcome::kApplied;
    }
  }
  if (auto* segments = dynamic_cast<SegmentedControl*>(&object)) {
    if (key == "segments") {
      // The limit of 64 titles matches the highest index, 63, that "selectedSegment" accepts. An
      // empty list is allowed.
      if (!value.is_array() || value.size() > 64) return Outcome::kBadValue;
      // The titles are gathered first, so a list with an entry that is no string leaves the
      // control as it was.
      std::vector<std::string> titles;
      for (const auto& title : value) {
        if (!title.is_string()) return Outcome::kBadValue;
        titles.push_back(title.get<std::string>());
      }
      return segments->setSegments(std::move(titles)), Outcome::kApplied;
    }
    if (key == "selectedSegment") {
      // The range starts at -1, one below the first segment. The index is checked against this
      // fixed range and not against the number of titles.
      auto index = smallInt(value, -1, 63);
      if (!index) return Outcome::kBadValue;
      return segments->setSelectedSegmentIndex(*index), Outcome::kApplied;
    }
  }
  if (auto* scroll = dynamic_cast<ScrollView*>(&object)) {
    if (key == "contentSize") {
      if (!value.is_array() || value.size() != 2) return Outcome::kBadValue;
      auto width = coordinate(value[0]);
      auto height = coordinate(value[1]);
      // Zero is a valid content width or height; negative values are not.
      if (!width || !height || *width < 0 || *height < 0) return Outcome::kBadValue;
      return scroll->setContentSize({*width, *height}), Outcome::kApplied;
    }
    if (key == "minimumZoomScale" || key == "maximumZoomScale") {
      auto scale = coordinate(value);
      // Both zoom limits have to be above zero, so they share one check before the key picks the
      // setter.
      if (!scale || *scale <= 0) return Outcome::kBadValue;
      key == "minimumZoomScale" ? scroll->setMinimumZoomScale(*scale) : scroll->setMaximumZoomScale(*scale);
      return Outcome::kApplied;
    }
  }
  if (auto* table = dynamic_cast<TableView*>(&object); table && key == "rowHeight") {
    auto height = coordinate(value);
    if (!height || *height <= 0) return Outcome::kBadValue;
    return table->setRowHeight(*height), Outcome::kApplied;
  }
  if (auto* progress = dynamic_cast<ProgressView*>(&object); progress && key == "progress") {
    auto amount = unitValue(value);
    if (!amount) return Outcome::kBadValue;
    // The amount is already within 0 and 1, so narrowing it to float cannot overflow.
    return progress->setProgress(static_cast<float>(*amount)), Outcome::kApplied;
  }
  if (auto* bar = dynamic_cast<NavigationBar*>(&object); bar && key == "barStyle") {
    auto style = choice<NavigationBar::Style>(
        value, {{"default", NavigationBar::Style::kDefault}, {"black", NavigationBar::Style::kBlack}});
    if (!style) return Outcome::kBadValue;
    return bar->setBarStyle(*style), Outcome::kApplied;
  }
  if (auto* tap = dynamic_cast<TapRecognizer*>(&object); tap && key == "taps") {
    // At least one tap is required and ten is the most; 0 and 11 are bad values.
    auto taps = smallInt(value, 1, 10);
    if (!taps) return Outcome::kBadValue;
    return tap->setNumberOfTapsRequired(*taps), Outcome::kApplied;
  }
  // Reached when no class of the object claimed the key.
  return Outcome::kUnknown;
}

// Builds the objects of one layout text.
class Builder {
 public:
  Builder(std::string file, OutletTarget* owner) : file(std::move(file)), owner(owner) {}

  // Checks the outer shape, makes the whole tree, binds the outlets and wakes the objects, in that
  // order. The result holds the top-level objects in the order of the text.
  std::vector<std::shared_ptr<UiObject>> build(std::string_view text) {
    auto reader = platform::JsonReader::parse(text);
    if (!reader) throw LayoutError(file, "", "not a JSON object");
    const Json& root = reader->json();
    // The root may hold nothing but "objects", so a misspelled or misplaced key is reported
    // instead of being ignored.
    for (const auto& item : root.items()) {
      if (item.key() != "objects") throw LayoutError(file, item.key(), "unknown key");
    }
    auto objects = root.find("objects");
    // An empty list is refused because loadView and loadFirstObject take the first element of the
    // result unchecked.
    if (objects == root.end() || !objects->is_array() || objects->empty()) {
      throw LayoutError(file, "objects", "missing or empty list");
    }
    std::vector<std::shared_ptr<UiObject>> topLevel;
    // Top-level objects have no parent and no enclosing target, and count as depth 1.
    for (const auto& description : *objects) topLevel.push_back(make(description, nullptr, {}, 1));
    // Outlets change only once the whole layout is sound.
    for (auto& [target, name, object] : bindings) target->bindOutlet(name, object);
    // Runs after the bindings, so an object can use its outlets here. Objects wake in the order
    // they were made, a parent before its children.
    for (auto& made : created) made->awakeFromLayout();
    return topLevel;
  }

 private:
  // Being marked as not returning, it lets callers use a pointer or iterator right after the check
  // that guards it, and lets a switch case end without a break.
  [[noreturn]] void fail(const std::string& name, const std::string& problem) const {
    throw LayoutError(file, name, problem);
  }

  // Makes one object and, by recursion, what is below it. The list of targets is passed by value,
  // so what one object adds for its children is not seen by its siblings.
  std::shared_ptr<UiObject> make(const Json& description, const std::shared_ptr<UiObject>& parent,
                                 std::vector<OutletTarget*> targets, size_t depth) {
    // Both limits are tested before the object is made. The depth limit bounds the recursion; the
    // count covers the whole layout and not just one branch.
    if (depth > LayoutLoader::kMaximumDepth) fail("children", "nested too deep");
    if (created.size() >= LayoutLoader::kMaximumObjects) fail("objects", "too many objects");
    if (!description.is_object()) fail("objects", "an object is not a JSON object");
    static const std::set<std::string> keys = {"kind",   "frame",      "outlet",  "actions",
                                               "action", "properties", "children"};
    for (const auto& item : description.items()) {
      if (!keys.count(item.key())) fail(item.key(), "unknown key");
    }
    auto kindValue = description.find("kind");
    if (kindValue == description.end() || !kindValue->is_string()) fail("kind", "missing kind");
    const std::string kind = kindValue->get<std::string>();
    auto factory = registry().find(kind);
    if (factory == registry().end()) fail(kind, "unknown kind");
    auto object = factory->second();
    // A registered factory may return null, which is reported like a kind that does not exist.
    if (!object) fail(kind, "unknown kind");
    // Recorded at once, so the object counts towards the limit, stays alive until the build ends
    // and is woken with the others.
    created.push_back(object);

    // Frame and properties come before the placement, so the parent receives an object that is
    // already set up.
    if (auto frame = description.find("frame"); frame != description.end()) applyFrame(*object, kind, *frame);
    if (auto properties = description.find("properties"); properties != description.end()) {
      if (!properties->is_object()) fail("properties", "not a JSON object");
      // The JSON library keeps the keys of an object sorted, so properties are applied in that
      // order and not as written. "segments" is thus set before "selectedSegment" wherever the two
      // stand in the text.
      for (const auto& [key, value] : properties->items()) {
        switch (applyProperty(*object, key, value)) {
          case Outcome::kApplied:
            break;
          case Outcome::kUnknown:
            // No break is needed, as fail does not return.
            fail(key, "unknown property of " + kind);
          case Outcome::kBadValue:
            fail(key, "bad value of property");
        }
      }
    }
    if (parent) place(object, kind, parent, description);

    // Names resolve against the nearest enclosing object that declares outlets, or the owner when
    // there is none. The object itself is not in the list yet, so its own outlet belongs to what
    // surrounds it.
    OutletTarget* target = targets.empty() ? owner : targets.back();
    if (auto outlet = description.find("outlet"); outlet != description.end()) bindOutlet(*outlet, object, target);
    if (auto actions = description.find("actions"); actions != description.end()) {
      bindActions(*actions, *object, kind, target);
    }
    if (auto action = description.find("action"); action != description.end()) {
      bindAction(*action, *object, kind, target);
    }

    if (auto children = description.find("children"); children != description.end()) {
      if (!children->is_array()) fail("children", "not a list");
      // Becomes the target for everything below this object. If a cell that declares outlets holds
      // a label with an outlet, the label is bound to the cell, while the cell's own outlet goes
      // to the target outside it.
      if (auto* declares = dynamic_cast<OutletTarget*>(object.get())) targets.push_back(declares);
      // The returned pointer can be dropped, because place has already attached the child to this
      // object.
      for (const auto& child : *children) make(child, object, targets, depth + 1);
    }
    return object;
  }

  // Expects four numbers, for example [10, -5, 100, 44]. The first two may be negative; the last
  // two may be zero but not less. The view is changed after the four have passed.
  void applyFrame(UiObject& object, const std::string& kind, const Json& value) {
    auto* view = dynamic_cast<View*>(&object);
    if (!view) fail("frame", "a frame on " + kind);
    if (!value.is_array() || value.size() != 4) fail("frame", "bad frame");
    double numbers[4];
    for (size_t i = 0; i < 4; ++i) {
      auto number = coordinate(value[i]);
      if (!number) fail("frame", "bad frame");
      numbers[i] = *number;
    }
    if (numbers[2] < 0 || numbers[3] < 0) fail("frame", "bad frame");
    view->setFrame({numbers[0], numbers[1], numbers[2], numbers[3]});
  }

  // Attaches an object to its parent by the classes of both: views and tap recognizers to a view,
  // navigation items to a navigation bar, bar button items to a toolbar or a navigation item.
  // Another pairing runs through to the failure at the end.
  void place(const std::shared_ptr<UiObject>& object, const std::string& kind, const std::shared_ptr<UiObject>& parent,
             const Json& description) {
    auto* parentView = dynamic_cast<View*>(parent.get());
    if (auto view = std::dynamic_pointer_cast<View>(object); view && parentView) {
      parentView->addSubview(view);
      return;
    }
    if (auto tap = std::dynamic_pointer_cast<TapRecognizer>(object); tap && parentView) {
      parentView->addGestureRecognizer(tap);
      return;
    }
    if (auto item = std::dynamic_pointer_cast<NavigationItem>(object)) {
      if (auto* bar = dynamic_cast<NavigationBar*>(parent.get())) {
        bar->pushItem(item);
        return;
      }
    }
    if (auto barItem = std::dynamic_pointer_cast<BarButtonItem>(object)) {
      if (auto* toolbar = dynamic_cast<Toolbar*>(parent.get())) {
        toolbar->addItem(barItem);
        return;
      }
      if (auto* navigationItem = dynamic_cast<NavigationItem*>(parent.get())) {
        // An item without a "side" goes to the right. The properties were applied before the
        // placement, so applyText has already refused a side other than "left" or "right".
        bool left = false;
        if (auto properties = description.find("properties"); properties != description.end()) {
          auto side = properties->find("side");
          left = side != properties->end() && *side == "left";
        }
        left ? navigationItem->addLeftItem(barItem) : navigationItem->addRightItem(barItem);
        return;
      }
    }
    fail(kind, "misplaced kind");
  }

  // Checks the outlet's name and type but only records the binding; build carries it out later. A
  // failure further on in the layout therefore leaves the targets' outlets as they were.
  void bindOutlet(const Json& value, const std::shared_ptr<UiObject>& object, OutletTarget* target) {
    if (!value.is_string()) fail("outlet", "bad outlet");
    const std::string name = value.get<std::string>();
    // The target is null when the load has no owner and no enclosing object declares outlets; a
    // name cannot resolve then.
    if (!target || !target->hasOutlet(name)) fail(name, "unknown outlet");
    if (!target->acceptsOutlet(name, *object)) fail(name, "outlet of another type");
    bindings.push_back({target, name, object});
  }

  // Returns a reference to what the target holds, after checking that the value is a string and
  // that the target knows the action. Callers copy the result before storing it.
  const OutletTarget::Action& findAction(const Json& value, OutletTarget* target) {
    if (!value.is_string()) fail("action", "bad action");
    const std::string name = value.get<std::string>();
    const OutletTarget::Action* action = target ? target->action(name) : nullptr;
    if (!action) fail(name, "unknown action");
    return *action;
  }

  // Binds a control's events to actions, one entry per event. An object that is not a control
  // cannot have "actions"; bar button items and tap recognizers use the single "action" instead.
  void bindActions(const Json& value, UiObject& object, const std::string& kind, OutletTarget* target) {
    auto* control = dynamic_cast<Control*>(&object);
    if (!control) fail("actions", "actions on " + kind);
    if (!value.is_object()) fail("actions", "not a JSON object");
    for (const auto& [event, name] : value.items()) {
      auto bits = controlEvents().find(event);
      if (bits == controlEvents().end()) fail(event, "unknown event");
      OutletTarget::Action action = findAction(name, target);
      // The handler captures a copy of the action and so does not depend on the reference from
      // findAction. That call has also made sure that the name is a string.
      control->addAction(bits->second, name.get<std::string>(),
                         [action](Control& sender, const Event* touch) { action(&sender, touch); });
    }
  }

  // Binds the single action of a bar button item or a tap recognizer. The name is resolved first,
  // so an unknown action is reported before an unsuitable kind.
  void bindAction(const Json& value, UiObject& object, const std::string& kind, OutletTarget* target) {
    OutletTarget::Action action = findAction(value, target);
    if (auto* item = dynamic_cast<BarButtonItem*>(&object)) {
      // These senders pass on no touch event, so an action bound this way gets null as its second
      // argument and has to allow for that.
      item->setAction(value.get<std::string>(), [action](BarButtonItem& sender) { action(&sender, nullptr); });
    } else if (auto* tap = dynamic_cast<TapRecognizer*>(&object)) {
      tap->setAction([action](TapRecognizer& sender) { action(&sender, nullptr); });
    } else {
      fail("action", "an action on " + kind);
    }
  }

  // Used in error messages; the Builder opens no file itself.
  const std::string file;
  // May be null. The caller keeps it alive during the build.
  OutletTarget* const owner;
  // The objects in the order they were made, nested ones included. It serves as the count for the
  // limit and as the list of objects to wake.
  std::vector<std::shared_ptr<UiObject>> created;
  // An outlet to be set once the walk has succeeded. The plain target pointer stays valid until
  // then, because it is either the owner or an object kept alive by the list of created ones.
  struct Binding {
    OutletTarget* target;
    std::string name;
    std::shared_ptr<UiObject> object;
  };
  std::vector<Binding> bindings;
};

// Reads a layout by its bare name and throws a LayoutError if it cannot be found, is too large or
// fails while being read. The file argument serves for the messages, not for opening.
std::string readLayout(const std::string& name, const std::string& file) {
  // The name is used to find a file, so one that is empty, holds a slash or backslash, or is "."
  // or ".." is treated as not found without a lookup.
  const bool plain = !name.empty() && name.find('/') == std::string::npos && name.find('\\') == std::string::npos &&
                     name != "." && name != "..";
  auto path = plain ? platform::pathForResource(name, "json", "layouts") : std::nullopt;
  if (!path) throw LayoutError(file, name, "layout not found");
  std::ifstream stream(*path, std::ios::binary);
  std::string text;
  char buffer[4096];
  // A short last read reports failure but still delivers bytes, which the count catches. For 5000
  // bytes, the first read gives 4096, the second fails with 904 that are still appended, and the
  // third gives none and ends the loop.
  while (stream.read(buffer, sizeof buffer) || stream.gcount() > 0) {
    text.append(buffer, static_cast<size_t>(stream.gcount()));
    // Testing inside the loop stops an oversized file at most one buffer past the limit instead of
    // after reading it all.
    if (text.size() > LayoutLoader::kMaximumFileSize) throw LayoutError(file, name, "layout too large");
  }
  // Reaching the end sets the end and fail bits but not the bad bit, so this tells a real read
  // error from a normal finish.
  if (stream.bad()) throw LayoutError(file, name, "layout unreadable");
  return text;
}

}  // namespace

// Builds a message such as: layouts/main.json: unknown kind "Foo". An empty name leaves out the
// quoted part. The base class is initialized first, so the strings are read for the message before
// they are moved into the members.
LayoutError::LayoutError(std::string file, std::string name, const std::string& problem)
    : std::runtime_error(file + ": " + problem + (name.empty() ? std::string() : " \"" + name + "\"")),
      layoutFile(std::move(file)),
      faultyName(std::move(name)) {}

// Replaces the factory if the kind exists already, a built-in one included. Objects made earlier
// are not affected.
void LayoutLoader::registerClass(const std::string& kind, Factory factory) {
  requireMainThread("LayoutLoader::registerClass");
  registry()[kind] = std::move(factory);
}

// Returns the first top-level object, which has to be a view. Further top-level objects live on
// only if something else holds them, such as an outlet that keeps a shared pointer.
std::shared_ptr<View> LayoutLoader::loadView(const std::string& name, OutletTarget& owner) {
  const std::string file = "layouts/" + name + ".json";
  auto objects = loadText(readLayout(name, file), file, &owner);
  auto view = std::dynamic_pointer_cast<View>(objects.front());
  if (!view) throw LayoutError(file, name, "first object is not a view");
  return view;
}

// Like loadView, but takes a first object of any kind and allows a null owner. Without an owner,
// outlets and actions can resolve only to objects inside the layout that declare them.
std::shared_ptr<UiObject> LayoutLoader::loadFirstObject(const std::string& name, OutletTarget* owner) {
  const std::string file = "layouts/" + name + ".json";
  return loadText(readLayout(name, file), file, owner).front();
}

// The common path of the loaders, also usable with text that comes from no file; the file name
// then just labels the errors. The Builder is a temporary, so its lists are released when the call
// ends.
std::vector<std::shared_ptr<UiObject>> LayoutLoader::loadText(std::string_view text, const std::string& file,
                                                              OutletTarget* owner) {
  requireMainThread("LayoutLoader::loadText");
  // Errors of the JSON layer become LayoutErrors, so a caller has one type to catch for a
  // malformed layout. A LayoutError thrown by the Builder passes through with the name of its
  // faulty entry.
  try {
    return Builder(file, owner).build(text);
  } catch (const platform::JsonTypeError& error) {
    throw LayoutError(file, "", error.what());
  } catch (const nlohmann::json::exception& error) {
    throw LayoutError(file, "", error.what());
  }
}

}  // namespace ui
