/*
 * Watches the key window from a timer that look sets again each time, and saves a picture of each
 * scene that has settled. look compares the present scene with that of the previous look (seen)
 * and with the last one tried (shot). Scenes differ by their top controller, its name and their
 * panels, so a change within one screen triggers nothing.
 */
#include "ScreenshotRecorder.h"

#include "ModalPanel.h"
#include "Renderer.h"
#include "ViewController.h"
#include "Window.h"
#include "ZenLog.h"

#include <cctype>
#include <cstdio>
#include <system_error>

namespace {

// A controller's name as a file name: letters, digits, '-' and '_' only.
std::string fileNamePart(const std::string& name) {
  std::string part;
  for (const char character : name) {
    // The cast is needed: isalnum is undefined for the negative values a plain char may have.
    const bool kept = std::isalnum(static_cast<unsigned char>(character)) || character == '-' || character == '_';
    part += kept ? character : '_';
  }
  return part;
}

}  // namespace

ScreenshotRecorder::ScreenshotRecorder(std::filesystem::path folder) : folder(std::move(folder)) {
  std::error_code error;
  std::filesystem::create_directories(this->folder, error);
  if (error) ZENLOG(ZEN_LOG_ERROR, "Screenshots folder %s: %s", this->folder.c_str(), error.message().c_str());
  timer = platform::mainLoop().startTimer(kCheckPeriod, [this] { look(); });
}

ScreenshotRecorder::~ScreenshotRecorder() { platform::mainLoop().cancelTimer(timer); }

ScreenshotRecorder::Scene ScreenshotRecorder::currentScene() {
  Scene scene;
  ui::Window* window = ui::Window::keyWindow();
  if (!window) return scene;
  if (ui::ViewController* top = window->topViewController()) {
    scene.top = top;
    scene.topName = top->description();
  }
  for (const auto& view : window->subviews()) {
    if (dynamic_cast<const ui::ModalPanel*>(view.get())) scene.panels.push_back(view.get());
  }
  return scene;
}

void ScreenshotRecorder::look() {
  const Scene scene = currentScene();
  // A scene first met at one look is shot at the next. Since shot holds only the latest, going
  // from A to B and back takes A again.
  if (scene.top && scene == seen && scene != shot) shoot(scene);
  seen = scene;
  timer = platform::mainLoop().startTimer(kCheckPeriod, [this] { look(); });
}

void ScreenshotRecorder::shoot(const Scene& scene) {
  // Set before the writing, so that a picture that fails is not tried again at every look.
  shot = scene;
  char number[16];
  // Counts written files only, so a failed picture leaves no gap: its number goes to the next.
  std::snprintf(number, sizeof number, "%04zu", written.size() + 1);
  const std::filesystem::path path = folder / (std::string(number) + "-" + fileNamePart(scene.topName) + ".png");
  // Written aside and renamed, so that whoever watches the folder never reads half a picture.
  const std::filesystem::path partial = path.string() + ".part";
  ui::Window* window = ui::Window::keyWindow();
  std::error_code error;
  if (window && ui::Renderer::renderPng(*window, partial.string())) {
    std::filesystem::rename(partial, path, error);
    if (!error) {
      written.push_back(path);
      return;
    }
  }
  ZENLOG(ZEN_LOG_WARNING, "Screenshot %s not written", path.c_str());
  std::filesystem::remove(partial, error);
}
