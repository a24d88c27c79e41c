#pragma once

#include "OutletTarget.h"
#include "UiObject.h"
#include "View.h"

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ui {

// A screen layout that cannot be loaded: the file and the name (kind, outlet, action, property...) at fault.
class LayoutError : public std::runtime_error {
 public:
  LayoutError(std::string file, std::string name, const std::string& problem);

  const std::string& file() const { return layoutFile; }
  const std::string& name() const { return faultyName; }

 private:
  std::string layoutFile;
  std::string faultyName;
};

// Screen layouts: one JSON file per screen in the resources' folder "layouts". The file is an object whose
// "objects" array lists the top-level objects; the first is a screen's root view, or a cell file's cell. Each
// object has a "kind" (a built-in class or one registered by name) and may have a "frame" [x, y, width, height],
// an "outlet" name, "actions" (control event name to action name), an "action" (bar button items and tap
// recognisers), "properties" and "children". Outlets and actions connect to the nearest enclosing object that
// declares outlets, else to the file's owner. Once all objects are made and connected, each gets its awake call.
class LayoutLoader {
 public:
  using Factory = std::function<std::shared_ptr<UiObject>()>;

  static constexpr size_t kMaximumDepth = 24;
  static constexpr size_t kMaximumObjects = 4096;
  static constexpr size_t kMaximumFileSize = 1 << 20;
  // Coordinates and sizes beyond this are refused.
  static constexpr double kMaximumCoordinate = 100000;

  // Makes the kind known to layouts; a later registration of the same kind replaces the earlier one.
  static void registerClass(const std::string& kind, Factory factory);

  // The root view of the screen layout of that name, connected to the owner.
  static std::shared_ptr<View> loadView(const std::string& name, OutletTarget& owner);
  // The first object of the layout of that name, connected to the owner when there is one.
  static std::shared_ptr<UiObject> loadFirstObject(const std::string& name, OutletTarget* owner);
  // The top-level objects of a layout text; the file name is for errors.
  static std::vector<std::shared_ptr<UiObject>> loadText(std::string_view text, const std::string& file,
                                                         OutletTarget* owner);
};

}  // namespace ui
