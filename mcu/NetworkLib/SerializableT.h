#pragma once

#include "MsgVisitor.h"

#include <cstdint>
#include <memory>

// Binds control message class C to its type id in the registry Mapper. Every program that constructs a C
// registers it, once, during static initialisation: the registration record is one static member shared by all
// the source files that use C.
template <uint32_t Id, class C, class Base, class Mapper>
class SerializableT : public Base, public std::enable_shared_from_this<C> {
 public:
  static constexpr uint32_t kTypeId = Id;

  SerializableT() { static_cast<void>(&registration); }

  uint32_t getId() const override { return Id; }

  void accept(MsgVisitor& visitor) override { visitor.visit(static_cast<C&>(*this).shared_from_this()); }

 private:
  static const uint32_t registration;
};

template <uint32_t Id, class C, class Base, class Mapper>
const uint32_t SerializableT<Id, C, Base, Mapper>::registration = Mapper::template Register<C>(Id);
