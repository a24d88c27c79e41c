#pragma once

#include "MainLoop.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

// Writes a numbered PNG of the key window, named after the top controller ("0001-LicenseViewController.png"),
// each time the top screen, an alert or a dialog changes. It looks on the main loop every check period and shoots
// a change once it has held for one look, so that the new scene has been laid out and drawn.
class ScreenshotRecorder {
 public:
  static constexpr std::chrono::milliseconds kCheckPeriod{100};

  // The folder is made when missing.
  explicit ScreenshotRecorder(std::filesystem::path folder);
  ~ScreenshotRecorder();
  ScreenshotRecorder(const ScreenshotRecorder&) = delete;
  ScreenshotRecorder& operator=(const ScreenshotRecorder&) = delete;

  // The files written so far, in order.
  const std::vector<std::filesystem::path>& shots() const { return written; }

 private:
  // What the window shows: its top controller and the alerts and dialogs laid over it.
  struct Scene {
    const void* top = nullptr;
    std::string topName;
    std::vector<const void*> panels;
    bool operator==(const Scene&) const = default;
  };

  static Scene currentScene();
  void look();
  void shoot(const Scene& scene);

  const std::filesystem::path folder;
  platform::MainLoop::TimerId timer = 0;
  Scene seen;
  Scene shot;
  std::vector<std::filesystem::path> written;
};
