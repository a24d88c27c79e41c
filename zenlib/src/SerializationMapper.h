#pragma once

#include "MapperBase.h"

#include <map>
#include <vector>

// The registry of one message family (0: conference control messages, 1: whiteboard messages and objects).
// Classes register during static initialisation, before any other thread exists; afterwards the registry is only
// read.
template <int32_t Number>
class SerializationMapper : public MapperBase {
 public:
  // The one registry of this number, created on first use and destroyed at process exit.
  static SerializationMapper& instance() {
    static SerializationMapper mapper;
    return mapper;
  }

  // Enters C's factories under the id, replacing those of a class registered there before; returns the id.
  template <class C>
  static uint32_t Register(uint32_t id) {
    instance().factories[id] = Factories{&makeUnique<C>, &makeShared<C>};
    return id;
  }

  std::unique_ptr<Serializable> create(uint32_t id) const override {
    const auto found = factories.find(id);
    return found == factories.end() ? nullptr : found->second.makeUnique();
  }

  std::shared_ptr<Serializable> createShared(uint32_t id) const override {
    const auto found = factories.find(id);
    return found == factories.end() ? nullptr : found->second.makeShared();
  }

  // The registered ids in ascending order.
  std::vector<uint32_t> getIds() const {
    std::vector<uint32_t> ids;
    ids.reserve(factories.size());
    for (const auto& entry : factories) ids.push_back(entry.first);
    return ids;
  }

 private:
  struct Factories {
    std::unique_ptr<Serializable> (*makeUnique)();
    std::shared_ptr<Serializable> (*makeShared)();
  };

  SerializationMapper() : MapperBase(Number) {}

  template <class C>
  static std::unique_ptr<Serializable> makeUnique() {
    return std::make_unique<C>();
  }

  template <class C>
  static std::shared_ptr<Serializable> makeShared() {
    return std::make_shared<C>();
  }

  std::map<uint32_t, Factories> factories;
};
