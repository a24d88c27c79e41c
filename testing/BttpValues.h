#pragma once

#include "types.h"

#include <cstdint>
#include <initializer_list>
#include <memory>

// Short builders of the message protocol's collections, for tests and fuzz seeds.
namespace bttp_values {

using namespace bttp::types;

inline std::shared_ptr<key> make_key(std::uint8_t ns, std::uint16_t id) { return std::make_shared<key>(ns, id); }

inline std::shared_ptr<tuple> tuple_of(std::initializer_list<object_ptr> items) {
  auto result = tuple::create();
  for (const auto& item : items) result->add(item);
  return result;
}

// A property named by key (0, id).
inline std::shared_ptr<property> property_of(std::uint16_t id, object_ptr value) {
  return std::make_shared<property>(make_key(0, id), std::move(value));
}

inline std::shared_ptr<array> properties_of(std::initializer_list<object_ptr> items) {
  auto result = std::make_shared<array>(Object::Type::property);
  for (const auto& item : items) result->add(item);
  return result;
}

}  // namespace bttp_values
