#pragma once

#include "ZenMsgType.h"
#include "ZenReceivedText.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// A text of UTF-16 code units (one per wide character; code points from U+10000 as surrogate pairs), sent as
// UTF-8 after a one-byte length. It is held in its UTF-8 form, which is what the wire and most callers want; the
// units are made when a caller asks for the wide form, and kept beside the bytes only for the few texts whose
// UTF-8 form would not give them back (an unpaired surrogate, a leading byte-order mark).
//
// Decoding UTF-8 turns a byte that cannot start a form into "?", and so a form cut short by the end of the
// bytes and one whose code point lies beyond U+10FFFF; a leading byte-order mark is dropped. Encoding writes
// the shortest form of each code point and "?" for a surrogate that is not part of a pair.
class ZenString : public ZenMsgType {
 public:
  // A text item carries at most this many bytes of UTF-8.
  static constexpr size_t kMaxWireBytes = 255;

  ZenString() : ZenMsgType(ZEN_TYPE_STRING) {}
  // A narrow text: ASCII as it is, well-formed UTF-8 with a multi-byte form decoded, anything else taken as
  // ISO 8859-1.
  explicit ZenString(std::string_view bytes);
  ZenString(const ZenString& other);
  ZenString(ZenString&& other);
  ZenString& operator=(const ZenString& other);
  ZenString& operator=(ZenString&& other);
  ~ZenString() override;

  static ZenString fromUtf8(std::string_view bytes);
  // A received text made in the arena, its bytes kept as they came stored just after it rather than on the heap
  // (an ASCII text always is, and so holds nothing else); only the arena's holder may call it.
  static std::unique_ptr<ZenString> fromReceived(const ZenReceivedText& text, ZenValueArena& arena) {
    if (!text.ascii) return fromReceivedUtf8(text.bytes, arena);
    return std::unique_ptr<ZenString>(new (arena, text.bytes.size()) ZenString(StoredAfter{}, text.bytes));
  }
  // The text of any value, read back from its UTF-8 text form.
  void setFromValue(const ZenMsgType& value);

  // Equal units.
  bool operator==(const ZenString& other) const;

  // The UTF-8 form.
  std::string toString() const override { return std::string(utf8); }
  std::string toUtf8() const { return std::string(utf8); }
  std::wstring toWide() const;
  // One byte per unit: its low 8 bits.
  std::string toLatin1() const;

  // The byte count of the UTF-8 form, and the form written to out, which holds at least that many bytes.
  size_t getUtf8Size() const { return utf8.size(); }
  void encodeUtf8(uint8_t* out) const;

 private:
  using Units = std::wstring;
  // The bytes of a text that lives on the heap, and its units when its UTF-8 form would not give them back.
  struct Owned {
    std::string bytes;
    std::optional<Units> exactUnits;
  };

  // Keeps the bytes, which the caller has made room for just after the value.
  struct StoredAfter {};
  ZenString(StoredAfter, std::string_view bytes) : ZenMsgType(ZEN_TYPE_STRING) {
    if (bytes.empty()) return;
    char* stored = reinterpret_cast<char*>(this + 1);
    std::memcpy(stored, bytes.data(), bytes.size());
    utf8 = std::string_view(stored, bytes.size());
  }
  // fromReceived for a text that is not ASCII.
  static std::unique_ptr<ZenString> fromReceivedUtf8(std::string_view bytes, ZenValueArena& arena);

  // Takes the units: their UTF-8 form, and the units themselves when that form would not give them back.
  void assignUnits(Units decoded);
  // Takes the other's text, moving it when it is on the heap.
  void take(ZenString& other);
  const Units* exactUnits() const { return owned && owned->exactUnits ? &*owned->exactUnits : nullptr; }

  // The UTF-8 form: the bytes of owned, or those stored after a value made in an arena (owned is then empty).
  std::string_view utf8;
  std::unique_ptr<Owned> owned;
};
