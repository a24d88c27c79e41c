#pragma once

#include "CWhiteBoardMessage.h"

class CObjetBase;

// Adds a drawing object to a document: the object travels whole, after its type id. The message holds one
// reference on its object for as long as it owns it: one it was built around, or one it read, until its apply
// hands that reference to the document's list.
class CMsgCreate : public CWhiteBoardMessage {
 public:
  static constexpr uint32_t kId = 123;

  CMsgCreate();
  // Takes one reference on the object.
  CMsgCreate(uint32_t senderId, CObjetBase* object);
  ~CMsgCreate() override;

  // The prefix, then the object's type id and fields when there is an object.
  void serialize(Serializer& serializer) override;
  // A type id that names no drawing object class leaves the message without an object and reads nothing more.
  void deserialize(Serializer& serializer) override;
  uint32_t getId() const override;
  // Puts the object at the front of the document's list, duplicate ids or not.
  int apply(CWhiteBoardDoc& document) override;

  // Null when the type id named no drawing object.
  CObjetBase* getObject() const;

 private:
  void releaseObject();

  CObjetBase* m_object = nullptr;
  bool m_ownsObject = false;
};
