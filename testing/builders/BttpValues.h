#pragma once

#include "bttp/types.h"

#include <cstdint>
#include <initializer_list>
#include <memory>

// Short builders of the message protocol's collections, for tests and fuzz seeds.
namespace testing_support {

inline std::shared_ptr<bttp::types::key> make_key(std::uint8_t ns, std::uint16_t id) {
  return std::make_shared<bttp::types::key>(ns, id);
}

inline std::shared_ptr<bttp::types::tuple> tuple_of(std::initializer_list<bttp::types::object_ptr> items) {
  auto result = bttp::types::tuple::create();
  for (const auto& item : items) result->add(item);
  return result;
}

// A property named by key (0, id).
inline std::shared_ptr<bttp::types::property> property_of(std::uint16_t id, bttp::types::object_ptr value) {
  return std::make_shared<bttp::types::property>(make_key(0, id), std::move(value));
}

inline std::shared_ptr<bttp::types::array> properties_of(std::initializer_list<bttp::types::object_ptr> items) {
  auto result = std::make_shared<bttp::types::array>(bttp::types::Object::Type::property);
  for (const auto& item : items) result->add(item);
  return result;
}

}  // namespace testing_support
