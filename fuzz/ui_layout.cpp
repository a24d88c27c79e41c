// Screen layouts: any bytes are loaded as the layout of a test screen. A malformed layout is a LayoutError; a
// sound one is laid out and drawn in a small window.
#include "BarButtonItem.h"
#include "Button.h"
#include "FuzzSupport.h"
#include "Label.h"
#include "LayoutLoader.h"
#include "MainLoop.h"
#include "Renderer.h"
#include "TextField.h"
#include "ViewController.h"
#include "Window.h"

#include <memory>
#include <string>

namespace {

// The owner of the fuzzed layouts, with a few outlets and actions of each family.
class FuzzScreen : public ui::ViewController {
 public:
  // The names tie a layout to this screen: an "outlet" value in the JSON is matched with the first
  // argument here, an "action" value with a declared action. The seeds use these exact spellings,
  // the actions' trailing colon included, so a name changed here must change there too. The
  // actions are empty because no event is sent to the screen.
  FuzzScreen() {
    declareOutlet("vView", vView);
    declareOutlet("vLabel", vLabel);
    declareOutlet("vButton", vButton);
    declareOutlet("vField", vField);
    declareOutlet("vItem", vItem);
    declareAction("onOk:", [](ui::UiObject*, const ui::Event*) {});
    declareAction("onTap:", [](ui::UiObject*, const ui::Event*) {});
  }

  // Each outlet has its own class, so a mutated layout can also name an outlet from an object of
  // another kind, such as "vLabel" on a Button.
  std::shared_ptr<ui::View> vView;
  std::shared_ptr<ui::Label> vLabel;
  std::shared_ptr<ui::Button> vButton;
  std::shared_ptr<ui::TextField> vField;
  std::shared_ptr<ui::BarButtonItem> vItem;
};

fuzz_support::Bytes bytesOf(const std::string& text) { return fuzz_support::Bytes(text.begin(), text.end()); }

}  // namespace

// "screen" names all five outlets and both actions, "scroll" names none, and "cell" has four
// top-level objects where the others have one. The raw strings keep backslashes, so "line\nline"
// reaches the parser as a JSON escape, not as a line break.
std::vector<fuzz_support::Seed> fuzz_support::seeds() {
  return {
      {"screen", bytesOf(R"({"objects": [{"kind": "View", "frame": [0, 0, 160, 120], "outlet": "vView",
          "properties": {"backgroundColor": "#E8E8E8", "tintColor": [0, 0.5, 1]}, "children": [
          {"kind": "NavigationBar", "frame": [0, 0, 160, 44], "properties": {"barStyle": "black"}, "children": [
            {"kind": "NavigationItem", "properties": {"title": "Title"}, "children": [
              {"kind": "BarButtonItem", "outlet": "vItem", "action": "onOk:", "properties": {"title": "OK"}}]}]},
          {"kind": "Label", "frame": [4, 50, 100, 20], "outlet": "vLabel", "properties": {"text": "Hello", "lines": 0}},
          {"kind": "Button", "frame": [4, 74, 40, 40], "outlet": "vButton", "actions": {"touchUpInside": "onTap:"},
           "properties": {"images": {"normal": "missing.png", "0x10001": "other.png"}, "title": "Go"}},
          {"kind": "TextField", "frame": [50, 74, 100, 20], "outlet": "vField",
           "properties": {"secure": true, "text": "secret", "keyboardType": "phonePad"}},
          {"kind": "SegmentedControl", "frame": [50, 96, 100, 20],
           "properties": {"segments": ["A", "B"], "selectedSegment": 1}},
          {"kind": "TapRecognizer", "action": "onTap:", "properties": {"taps": 2, "cancelsTouches": false}}]}]})")},
      {"scroll", bytesOf(R"({"objects": [{"kind": "ScrollView", "frame": [0, 0, 160, 120],
          "properties": {"contentSize": [320, 480], "minimumZoomScale": 0.5, "maximumZoomScale": 2}, "children": [
          {"kind": "TextView", "frame": [0, 0, 320, 200], "properties": {"text": "line\nline", "editable": false}},
          {"kind": "ProgressView", "frame": [0, 210, 100, 4], "properties": {"progress": 0.5}},
          {"kind": "ActivityIndicatorView", "frame": [0, 220, 20, 20], "properties": {"animating": true}},
          {"kind": "WebView", "frame": [0, 250, 100, 100]}]}]})")},
      {"cell", bytesOf(R"({"objects": [{"kind": "TableViewCell", "frame": [0, 0, 160, 44],
          "properties": {"reuseIdentifier": "myCell"}, "children": [
          {"kind": "ImageView", "frame": [0, 0, 44, 44], "properties": {"image": "icon", "alpha": 0.5}}]},
          {"kind": "Toolbar", "frame": [0, 0, 160, 44], "children": [{"kind": "BarButtonItem", "action": "onOk:"}]},
          {"kind": "TableView", "frame": [0, 0, 160, 100], "properties": {"rowHeight": 30}},
          {"kind": "SearchBar", "frame": [0, 0, 160, 44], "properties": {"placeholder": "Search"}}]})")},
  };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Made anew for each input, so that no outlet set by one layout is still set for the next. The
  // loader gets a bare pointer, so this owner has to stay alive here.
  auto owner = std::make_shared<FuzzScreen>();
  std::vector<std::shared_ptr<ui::UiObject>> objects;
  try {
    // The view covers exactly the input's bytes, without a copy or a terminating zero.
    objects = ui::LayoutLoader::loadText({reinterpret_cast<const char*>(data), size}, "layouts/Fuzz.json", owner.get());
  } catch (const ui::LayoutError&) {
    // Only LayoutError counts as a refusal; another exception type leaves the function and ends
    // the run as a failure.
    return 0;
  }
  // A load that does not throw must give at least one object: a layout without objects has to be
  // refused.
  FUZZ_REQUIRE(!objects.empty());
  auto window = std::make_shared<ui::Window>(ui::Rect{0, 0, 160, 120});
  for (const auto& object : objects) {
    // A top-level object that is no view makes the cast null and is not added, but stays alive in
    // the list.
    if (auto view = std::dynamic_pointer_cast<ui::View>(object)) window->addSubview(view);
  }
  window->layoutIfNeeded();
  // Only the presence of a result is checked, not its pixels.
  FUZZ_REQUIRE(ui::Renderer::render(*window).has_value());
  // The layout passes the views scheduled on the main loop.
  platform::mainLoop().runUntilIdle();
  return 0;
}
