#pragma once

#include "Responder.h"
#include "UiObject.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ui {

// An object that screen layouts connect to: it declares its outlets (named slots for objects of the layout) and
// its actions (named operations that controls of the layout call).
class OutletTarget {
 public:
  using Action = std::function<void(UiObject* sender, const Event* event)>;

  virtual ~OutletTarget() = default;

  bool hasOutlet(const std::string& name) const { return outlets.count(name) != 0; }
  // Whether the outlet exists and takes objects of this one's type.
  bool acceptsOutlet(const std::string& name, const UiObject& object) const;
  // Puts the object in the outlet; false when the outlet is unknown or the object is not of its type.
  bool bindOutlet(const std::string& name, const std::shared_ptr<UiObject>& object);
  // The object in the outlet, or none.
  std::shared_ptr<UiObject> outlet(const std::string& name) const;
  std::vector<std::string> outletNames() const;

  // The action of that name, or none.
  const Action* action(const std::string& name) const;

 protected:
  template <class T>
  void declareOutlet(const std::string& name, std::shared_ptr<T>& slot) {
    outlets[name] = Outlet{[](const UiObject& object) { return dynamic_cast<const T*>(&object) != nullptr; },
                           [&slot](const std::shared_ptr<UiObject>& object) {
                             auto typed = std::dynamic_pointer_cast<T>(object);
                             if (!typed) return false;
                             slot = std::move(typed);
                             return true;
                           },
                           [&slot]() -> std::shared_ptr<UiObject> { return slot; }};
  }
  void declareAction(const std::string& name, Action action) { actions[name] = std::move(action); }

 private:
  struct Outlet {
    std::function<bool(const UiObject&)> accepts;
    std::function<bool(const std::shared_ptr<UiObject>&)> bind;
    std::function<std::shared_ptr<UiObject>()> get;
  };

  std::map<std::string, Outlet> outlets;
  std::map<std::string, Action> actions;
};

}  // namespace ui
