#pragma once

#include "CObjetCouleur.h"

#include <string>
#include <vector>

// A text object: bytes ending with a 0, a font (set by its own message, never sent with the object) and a scroll
// value. The storage keeps between length + 1 and length + 1000 bytes, and is resized to length + 100 whenever
// an edit leaves it outside that range. Edits that would reach outside the text change nothing and answer false.
class CObjetTexte : public CObjetCouleur {
 public:
  static constexpr int32_t kType = 110;

  CObjetTexte();
  ~CObjetTexte() override;

  void serialize(Serializer& serializer) override;
  // The length is checked against the bytes that remain first; the terminating 0 is ours, whatever came.
  void deserialize(Serializer& serializer) override;
  int32_t getType() const override;

  // Takes the text up to its first 0 byte.
  void setText(const std::string& text);
  // At a position up to the length.
  bool insertChar(uint32_t position, uint8_t byte);
  // The text up to its first 0 byte, at a position up to the length.
  bool insertString(uint32_t position, const std::string& text);
  // At a position below the length.
  bool removeChar(uint32_t position);
  // A run that ends at the length at most.
  bool removeString(uint32_t position, uint32_t count);

  std::string getText() const;
  uint32_t getLength() const;
  uint64_t getCapacity() const;
  const WbFont& getFont() const;
  void setFont(const WbFont& font);
  uint32_t getScroll() const;
  void setScroll(uint32_t scroll);

 private:
  // Resizes the storage for the new length when it is outside its range; writes the terminating 0.
  void setLength(uint32_t length);
  // Replaces the removed bytes at the position by the inserted ones; the caller has checked the run.
  void replaceRun(uint32_t position, uint32_t removed, const char* inserted, size_t insertedCount);

  std::vector<char> m_storage;
  uint32_t m_length = 0;
  WbFont m_font;
  uint32_t m_scroll = 0;
};
