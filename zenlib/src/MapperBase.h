#pragma once

#include "Serializable.h"

#include <cstdint>
#include <memory>

// A registry that turns a message's numeric id into a new, empty object of its class. Every registry enters
// itself in one process-wide table under its number, where readers find it by the number their serializer gives.
class MapperBase {
 public:
  virtual ~MapperBase();

  MapperBase(const MapperBase&) = delete;
  MapperBase& operator=(const MapperBase&) = delete;

  // A new object of the class registered under the id, or null.
  virtual std::unique_ptr<Serializable> create(uint32_t id) const = 0;
  virtual std::shared_ptr<Serializable> createShared(uint32_t id) const = 0;

  // The registry entered under the number, or null.
  static MapperBase* getMapper(int32_t number);

 protected:
  // Enters the registry in the table, replacing any registry entered earlier under the same number.
  explicit MapperBase(int32_t number);

 private:
  const int32_t number;
};
