#pragma once

#include "bttp/types.h"

#include "ZenValueArena.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace bttp {

// Decodes typed values from bytes it does not own, for the bounded buffer and for callers that hold a byte
// span (received frames, fuzzing). Every field, count and length is checked against the bytes that remain
// before anything is allocated, and nesting is capped, so that hostile input fails cleanly:
// - a field beyond the end: std::underflow_error "bttp read buffer underflow";
// - a tag above 22: BadType; a date out of range: Boost's out-of-range error;
// - nesting deeper than max_depth collections, pairs and properties: BadFormat "Bad message format";
// - values that would take more memory than the decode budget: BadFormat "bttp decode budget exceeded", thrown
//   before the value that would pass it is made (a one-byte value becomes an object many times its size).
// On failure nothing is returned and the values read so far are released.
//
// The values a reader makes share one arena, freed when the last of them is gone (see ZenValueArena).
class wire_reader {
 public:
  static constexpr unsigned max_depth = 32;
  // What the allocator adds to every block, as charged.
  static constexpr std::size_t allocation_overhead = 16;
  // Room for the values of any frame a peer of ours sends, far from what a hostile one could make us take.
  static constexpr std::size_t default_decode_budget = 32 * 1024 * 1024;

  // The budget of every reader made from then on, frames and buffers alike; any thread may set it.
  static void set_decode_budget(std::size_t bytes);
  static std::size_t decode_budget();

  explicit wire_reader(std::span<const std::uint8_t> bytes) : wire_reader(bytes, decode_budget()) {}
  wire_reader(std::span<const std::uint8_t> bytes, std::size_t budget)
      : m_begin(bytes.data()),
        m_cursor(bytes.data()),
        m_end(bytes.data() + bytes.size()),
        m_budget_left(budget),
        m_arena(ZenValueArena::make()) {}
  ~wire_reader() { m_arena.releaseHold(); }
  wire_reader(const wire_reader&) = delete;
  wire_reader& operator=(const wire_reader&) = delete;

  // A tag byte, then the body of that tag.
  std::shared_ptr<types::Object> read_value();
  std::shared_ptr<types::Object> read_body(types::Object::Type tag);

  std::uint8_t read_u8();
  std::uint32_t read_u32();

  // Bytes consumed so far.
  std::size_t position() const { return static_cast<std::size_t>(m_cursor - m_begin); }
  std::size_t remaining() const { return static_cast<std::size_t>(m_end - m_cursor); }

 private:
  // The next count bytes, or underflow when fewer remain.
  [[gnu::always_inline]] const std::uint8_t* take(std::size_t count);
  template <typename Number>
  [[gnu::always_inline]] Number read_number();
  // Underflow unless count items of at least item_size bytes each can still follow.
  void require_items(std::size_t count, std::size_t item_size) const;
  // Takes one block of the size from the budget, or throws when the budget cannot cover it.
  [[gnu::always_inline]] void charge(std::size_t block_size);
  // The reference counts that are made with an object, in the same block (with the arena's address beside
  // them, which the allocation overhead covers: a value made in the arena takes no overhead of its own).
  static constexpr std::size_t control_block_size = 16;
  // A value made with its counts.
  template <typename Value>
  void charge_shared() {
    charge(control_block_size + sizeof(Value));
  }
  // A value and its counts in the reader's arena.
  template <typename Value, typename... Arguments>
  std::shared_ptr<Value> make(Arguments&&... arguments) {
    return std::allocate_shared<Value>(ZenArenaAllocator<Value>(m_arena), std::forward<Arguments>(arguments)...);
  }

  // A body of any tag into the item, BadType for a tag the encoding lacks.
  [[gnu::always_inline]] void read_item(types::Object::Type tag, std::shared_ptr<types::Object>& item);
  void read_text(types::Object::Type tag, std::shared_ptr<types::Object>& item);
  void read_date(std::shared_ptr<types::Object>& item);
  void read_timestamp(std::shared_ptr<types::Object>& item);
  void read_binary(std::shared_ptr<types::Object>& item);
  void read_inet6(std::shared_ptr<types::Object>& item);
  void read_pair(std::shared_ptr<types::Object>& item);
  void read_property(std::shared_ptr<types::Object>& item);
  void read_tuple(std::shared_ptr<types::Object>& item);
  void read_array(std::shared_ptr<types::Object>& item);
  std::shared_ptr<types::key> read_key();

  const std::uint8_t* m_begin;
  const std::uint8_t* m_cursor;
  const std::uint8_t* m_end;
  unsigned m_depth = 0;
  std::size_t m_budget_left;
  ZenValueArena& m_arena;
};

}  // namespace bttp
