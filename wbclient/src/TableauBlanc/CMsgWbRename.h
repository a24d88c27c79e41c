/*
 * Declares the message that carries a document's new name; the document itself is not a field but
 * is handed to apply.
 */
#pragma once

#include "CWhiteBoardMessage.h"

#include <string>

// Renames a document.
class CMsgWbRename : public CWhiteBoardMessage {
 public:
  static constexpr uint32_t kId = 157;

  CMsgWbRename();
  CMsgWbRename(uint32_t senderId, std::string name);
  ~CMsgWbRename() override;

  void serialize(Serializer& serializer) override;
  void deserialize(Serializer& serializer) override;
  uint32_t getId() const override;
  // An empty name too.
  int apply(CWhiteBoardDoc& document) override;

  const std::string& getName() const;

 private:
  // Empty in a default-constructed message until deserialize fills it.
  std::string m_name;
};
