#pragma once

class Serializer;

// An object that writes and reads its own fields, always in the same order, through a Serializer.
class Serializable {
 public:
  virtual ~Serializable() = default;

  virtual void serialize(Serializer& serializer) = 0;
  virtual void deserialize(Serializer& serializer) = 0;
};
