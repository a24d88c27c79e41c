#pragma once

#include "Button.h"
#include "FakeClock.h"
#include "Label.h"
#include "LayoutLoader.h"
#include "MainLoopDriver.h"
#include "NavigationBar.h"
#include "Paths.h"
#include "PngCodec.h"
#include "SegmentedControl.h"
#include "TableViewCell.h"
#include "TestSupport.h"
#include "TextField.h"
#include "UiDriver.h"
#include "ViewController.h"
#include "Window.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace ui_test {

// A custom view class of the test layouts: it records its awake call and draws a cross.
class TestBadge : public ui::View {
 public:
  void awakeFromLayout() override { ++awakeCalls; }
  void draw(ui::Canvas& canvas, const ui::Rect& bounds) override {
    canvas.setStrokeColor(ui::Color{0, 0, 1, 1});
    canvas.setLineWidth(2);
    canvas.moveTo(bounds.x, bounds.y);
    canvas.lineTo(bounds.x + bounds.width, bounds.y + bounds.height);
    canvas.strokePath();
  }

  int awakeCalls = 0;
};

// A cell class whose own outlets the cell layout fills.
class TestCell : public ui::TableViewCell, public ui::OutletTarget {
 public:
  TestCell() { declareOutlet("vLabel", vLabel); }

  std::shared_ptr<ui::Label> vLabel;
};

// The controller of the test screen layout: its outlets, and the actions it records.
class TestScreenController : public ui::ViewController {
 public:
  TestScreenController() : ui::ViewController("UiTestScreen") {
    declareOutlet("vBar", vBar);
    declareOutlet("vTitle", vTitle);
    declareOutlet("vCancel", vCancel);
    declareOutlet("vOK", vOK);
    declareOutlet("vLabel", vLabel);
    declareOutlet("vButton", vButton);
    declareOutlet("vField", vField);
    declareOutlet("vPassword", vPassword);
    declareOutlet("vSegments", vSegments);
    declareOutlet("vBadge", vBadge);
    declareOutlet("vVideo", vVideo);
    for (const char* name : {"onCancel:", "onOk:", "onButton:", "textFieldReturn:", "onSegmentSwitch:", "singleTap:"}) {
      declareAction(name, [this, name](ui::UiObject*, const ui::Event*) { actions.push_back(name); });
    }
  }

  std::shared_ptr<ui::NavigationBar> vBar;
  std::shared_ptr<ui::NavigationItem> vTitle;
  std::shared_ptr<ui::BarButtonItem> vCancel;
  std::shared_ptr<ui::BarButtonItem> vOK;
  std::shared_ptr<ui::Label> vLabel;
  std::shared_ptr<ui::Button> vButton;
  std::shared_ptr<ui::TextField> vField;
  std::shared_ptr<ui::TextField> vPassword;
  std::shared_ptr<ui::SegmentedControl> vSegments;
  std::shared_ptr<TestBadge> vBadge;
  std::shared_ptr<ui::View> vVideo;
  std::vector<std::string> actions;
};

// The layouts of the test resources in the source tree.
std::filesystem::path sourceLayouts();

// A solid image of one colour.
inline platform::RgbImage solidImage(int width, int height, uint8_t red, uint8_t green, uint8_t blue) {
  std::vector<uint8_t> pixels;
  for (int i = 0; i < width * height; ++i) pixels.insert(pixels.end(), {red, green, blue});
  return *platform::RgbImage::adopt(std::move(pixels), width, height, static_cast<size_t>(width) * 3);
}

// Every user-interface test: a fake clock, a main loop on the test's thread, and resources made of the test
// layouts and two button images.
class UiTest : public ::testing::Test {
 protected:
  UiTest() {
    std::filesystem::copy(sourceLayouts(), resources.path() / "layouts");
    writePng("test_button.png", solidImage(64, 64, 200, 0, 0));
    writePng("test_button_focused.png", solidImage(64, 64, 100, 0, 0));
    platform::readPathOptions({"--resources", resources.str()});
    ui::LayoutLoader::registerClass("TestBadge", [] { return std::make_shared<TestBadge>(); });
    ui::LayoutLoader::registerClass("TestCell", [] { return std::make_shared<TestCell>(); });
  }
  ~UiTest() override { platform::readPathOptions({"--resources="}); }

  void writePng(const std::string& name, const platform::RgbImage& image) {
    const auto bytes = platform::PngCodec::encode(image);
    testing_support::writeFile(resources.path() / name, std::string(bytes.begin(), bytes.end()));
  }

  // A key window of the phone's screen size showing the controller.
  std::shared_ptr<ui::Window> showWindow(std::shared_ptr<ui::ViewController> root) {
    auto window = std::make_shared<ui::Window>(ui::Rect{0, 0, 568, 320});
    window->setRootViewController(std::move(root));
    window->makeKeyAndVisible();
    turn();
    return window;
  }

  ui::UiDriver driverFor(ui::Window& window) {
    return ui::UiDriver(window, [this](std::chrono::nanoseconds span) { advance(span); });
  }

  void turn() { loop->runUntilIdle(); }
  void advance(std::chrono::nanoseconds span) { testing_support::runFor(*loop, *clock, span); }

  testing_support::ScopedFakeClock clock;
  testing_support::ScopedMainLoop loop;
  testing_support::TemporaryDirectory resources;
};

}  // namespace ui_test
