/*
 * Checks typed values as they are built, turns them into log text and counts the bytes that
 * collections take on the wire. Size limits are enforced on construction and in collection::add,
 * so the length and count fields can carry what a value holds. Sizes and texts are computed
 * recursively, since an item may itself be a collection. Items decoded into an arena stay there
 * until the first add or reserve, which moves their pointers to the heap.
 */
#include "bttp/types.h"

#include "bttp/registry.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <locale>
#include <sstream>

namespace bttp {

BadType::BadType() : std::invalid_argument("Bad Argument Type") {}

BadStringSize::BadStringSize() : std::out_of_range("Bad String Size") {}

namespace types {

namespace {

constexpr const char* month_names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string date_text(const boost::gregorian::date& day) {
  const auto fields = day.year_month_day();
  char text[16];
  std::snprintf(text, sizeof text, "%u-%s-%02u", static_cast<unsigned>(fields.year), month_names[fields.month - 1],
                static_cast<unsigned>(fields.day));
  return text;
}

}  // namespace

std::string real_text(double value) {
  std::ostringstream out;
  // Without this the program's global locale would apply and could bring in a decimal comma or
  // digit grouping.
  out.imbue(std::locale::classic());
  out << value;
  return out.str();
}

string::string(std::string text) : Object(tag), m_value(std::move(text)) {
  if (m_value.size() > 255) throw BadStringSize();
}

// With no zero in the text, find gives npos and substr keeps everything. The limit applies after
// the cut: 70000 bytes with a zero at index 10 are accepted as 10 bytes.
big_string::big_string(std::string_view text) : Object(tag), m_value(text.substr(0, text.find('\0'))) {
  if (m_value.size() > 65535) throw BadStringSize();
}

date::date(std::uint8_t day, std::uint8_t month, std::uint16_t year) : Object(tag), m_date(year, month, day) {}

std::uint8_t date::day() const { return static_cast<std::uint8_t>(m_date.day()); }
std::uint8_t date::month() const { return static_cast<std::uint8_t>(m_date.month()); }
std::uint16_t date::year() const { return m_date.year(); }

std::string date::to_string() const { return date_text(m_date); }

// The time is added to the date as one count of seconds: 31 December with 25 hours becomes 1
// January, 01:00:00. Even 255 in all three fields gives only 933555 seconds, which fits a 32-bit
// long.
timestamp::timestamp(std::uint8_t day, std::uint8_t month, std::uint16_t year, std::uint8_t hours, std::uint8_t minutes,
                     std::uint8_t seconds)
    : Object(tag),
      m_time(boost::gregorian::date(year, month, day),
             boost::posix_time::seconds(hours * 3600L + minutes * 60L + seconds)) {
  // Boost accepts a carry past 31 December 9999 here but every later read of such a date throws; refuse it now.
  static_cast<void>(m_time.date().year());
}

std::uint8_t timestamp::day() const { return static_cast<std::uint8_t>(m_time.date().day()); }
std::uint8_t timestamp::month() const { return static_cast<std::uint8_t>(m_time.date().month()); }
std::uint16_t timestamp::year() const { return m_time.date().year(); }
std::uint8_t timestamp::hours() const { return static_cast<std::uint8_t>(m_time.time_of_day().hours()); }
std::uint8_t timestamp::minutes() const { return static_cast<std::uint8_t>(m_time.time_of_day().minutes()); }
std::uint8_t timestamp::seconds() const { return static_cast<std::uint8_t>(m_time.time_of_day().seconds()); }

std::string timestamp::to_string() const {
  char clock[16];
  std::snprintf(clock, sizeof clock, " %02u:%02u:%02u", static_cast<unsigned>(hours()),
                static_cast<unsigned>(minutes()), static_cast<unsigned>(seconds()));
  return date_text(m_time.date()) + clock;
}

const object_ptr& collection::get(std::size_t index) const {
  if (index >= m_items.size()) throw std::out_of_range("bttp collection index out of range");
  return m_items[index];
}

void collection::add(object_ptr item) {
  if (m_items.size() >= max_items) throw std::out_of_range("Bad Collection Size");
  // Runs after the size check, so a refused item leaves the storage as it was.
  if (m_items.get_allocator().in_arena()) leave_arena(m_items.size() + 1);
  m_items.push_back(std::move(item));
}

void collection::reserve(std::size_t count) {
  if (m_items.get_allocator().in_arena()) return leave_arena(count);
  m_items.reserve(count);
}

void collection::leave_arena(std::size_t capacity) {
  items_type items;
  items.reserve(std::max(capacity, m_items.size()));
  std::move(m_items.begin(), m_items.end(), std::back_inserter(items));
  // The move assignment also hands over the heap allocator, because item_allocator propagates on
  // it. Otherwise m_items would keep its arena allocator and the items would go back into the
  // arena.
  m_items = std::move(items);
}

std::string collection::items_text() const {
  std::string text = "{ ";
  for (std::size_t index = 0; index < m_items.size(); ++index) {
    if (index > 0) text += ", ";
    text += m_items[index]->to_string();
  }
  return text + " }";
}

// Two bytes of count, then a tag and a body for each item: { 7, ab } as uint32 and string takes 2
// + 5 + 4 = 11.
std::uint64_t tuple::encoded_size() const {
  std::uint64_t size = 2;
  for (const object_ptr& item : m_items) size += 1 + item->encoded_size();
  return size;
}

std::uint64_t array::encoded_size() const {
  std::uint64_t size = 3;
  for (const object_ptr& item : m_items) size += item->encoded_size();
  return size;
}

binary::binary(block data, std::uint64_t length) : Object(tag), m_data(std::move(data)), m_length(length) {
  if (length > max_length) throw std::out_of_range("Bad Binary Size");
}

std::string key::to_string() const {
  try {
    return registry::instance().key_name(m_ns, m_id);
  } catch (...) {
    // to_string widens both numbers to int, so namespace 1 prints as a digit, not as a character:
    // 1 and 300 give "1.300".
    return std::to_string(m_ns) + "." + std::to_string(m_id);
  }
}

}  // namespace types
}  // namespace bttp
