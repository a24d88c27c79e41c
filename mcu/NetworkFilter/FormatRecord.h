#pragma once

#include <boost/endian/conversion.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

// The fixed records of a format block: little-endian integers, each right after the one before, in the order the
// record's forEachField visits them.
namespace format_record {

template <class Record>
constexpr size_t packedSize() {
  size_t size = 0;
  Record record{};
  Record::forEachField(record, [&size](const auto& field) { size += sizeof(field); });
  return size;
}

template <class Record>
void load(Record& record, const uint8_t* bytes) {
  Record::forEachField(record, [&bytes](auto& field) {
    using Field = std::remove_reference_t<decltype(field)>;
    field = boost::endian::endian_load<Field, sizeof(Field), boost::endian::order::little>(bytes);
    bytes += sizeof(Field);
  });
}

template <class Record>
void store(const Record& record, uint8_t* bytes) {
  Record::forEachField(record, [&bytes](const auto& field) {
    using Field = std::remove_cvref_t<decltype(field)>;
    boost::endian::endian_store<Field, sizeof(Field), boost::endian::order::little>(bytes, field);
    bytes += sizeof(Field);
  });
}

// A refused record: nothing, its reason given to the caller that asked for one.
inline std::nullopt_t reject(std::string* rejection, std::string reason) {
  if (rejection) *rejection = std::move(reason);
  return std::nullopt;
}

}  // namespace format_record
