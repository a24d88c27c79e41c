#pragma once

namespace ui {

// The root of every object a screen layout can create, so that outlets of any kind bind through one type.
class UiObject {
 public:
  virtual ~UiObject() = default;

  // Called once the layout that created the object has made, set up and connected all its objects.
  virtual void awakeFromLayout() {}
};

}  // namespace ui
