/*
 * Finds outlets and actions by name in the maps that the declare calls fill; an unknown name gives
 * false or null, not an error.
 */
#include "OutletTarget.h"

namespace ui {

bool OutletTarget::bindOutlet(const std::string& name, const std::shared_ptr<UiObject>& object) {
  auto found = outlets.find(name);
  // An object of the wrong type leaves the slot as it was.
  return found != outlets.end() && found->second.bind(object);
}

bool OutletTarget::acceptsOutlet(const std::string& name, const UiObject& object) const {
  auto found = outlets.find(name);
  return found != outlets.end() && found->second.accepts(object);
}

std::shared_ptr<UiObject> OutletTarget::outlet(const std::string& name) const {
  auto found = outlets.find(name);
  return found == outlets.end() ? nullptr : found->second.get();
}

std::vector<std::string> OutletTarget::outletNames() const {
  std::vector<std::string> names;
  for (const auto& [name, slot] : outlets) names.push_back(name);
  return names;
}

const OutletTarget::Action* OutletTarget::action(const std::string& name) const {
  auto found = actions.find(name);
  // Points into the map, so declaring the same name again changes the action behind it.
  return found == actions.end() ? nullptr : &found->second;
}

}  // namespace ui
