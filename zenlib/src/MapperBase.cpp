#include "MapperBase.h"

#include <map>

namespace {

// Filled during static initialisation, read-only afterwards: lookups take no lock.
std::map<int32_t, MapperBase*>& mapperTable() {
  static std::map<int32_t, MapperBase*> table;
  return table;
}

}  // namespace

MapperBase::MapperBase(int32_t number) : number(number) { mapperTable()[number] = this; }

// Only at process exit: the table outlives its registries, and a late lookup then finds nothing.
MapperBase::~MapperBase() {
  auto& table = mapperTable();
  const auto found = table.find(number);
  if (found != table.end() && found->second == this) table.erase(found);
}

MapperBase* MapperBase::getMapper(int32_t number) {
  const auto& table = mapperTable();
  const auto found = table.find(number);
  return found == table.end() ? nullptr : found->second;
}
