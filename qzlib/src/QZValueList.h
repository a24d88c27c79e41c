#pragma once

#include "ZenCollection.h"

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

// Typed access to the items of a reply's result list or a notification's data list. An item that is missing
// or of another class than expected makes the list malformed: a reply then takes its caller's path for a
// wrong item count, a notification is ignored whole.
class QZValueList {
 public:
  // A null list holds no item.
  explicit QZValueList(const ZenCollection* list) : list(list) {}

  uint16_t getCount() const { return list ? list->getCount() : 0; }
  const ZenCollection* get() const { return list; }

  // The item as the class Value; nothing when it is missing or of another class.
  template <class Value>
  const Value* itemAs(uint32_t index) const {
    return list ? list->getAs<Value>(index) : nullptr;
  }

  // Exactly these items, in order, each of its class; nothing when the count differs or any item does not fit.
  template <class... Values>
  std::optional<std::tuple<const Values&...>> itemsAs() const {
    if (getCount() != sizeof...(Values)) return std::nullopt;
    return itemsAt<Values...>(std::index_sequence_for<Values...>{});
  }

  // Any value's text in UTF-8, as a text item of any class reads back.
  static std::string textOf(const ZenMsgType& item);

 private:
  template <class... Values, size_t... Index>
  std::optional<std::tuple<const Values&...>> itemsAt(std::index_sequence<Index...>) const {
    const std::tuple<const Values*...> items{itemAs<Values>(Index)...};
    if (((std::get<Index>(items) == nullptr) || ...)) return std::nullopt;
    return std::tuple<const Values&...>(*std::get<Index>(items)...);
  }

  const ZenCollection* list;
};
