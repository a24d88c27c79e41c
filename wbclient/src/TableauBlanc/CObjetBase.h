#pragma once

#include "Serializable.h"
#include "WhiteBoardRecords.h"

#include <atomic>
#include <cstdint>
#include <string>

// The base of every drawing object: a type id, an object id unique across participants, a position and a size,
// the identity of its creator and a class-name text that travels with it. Objects are shared between lists and
// messages on several threads, so the reference count, which starts at 1, changes atomically.
class CObjetBase : public Serializable {
 public:
  static constexpr int32_t kType = 1;

  CObjetBase();
  ~CObjetBase() override;

  CObjetBase(const CObjetBase&) = delete;
  CObjetBase& operator=(const CObjetBase&) = delete;

  void serialize(Serializer& serializer) override;
  void deserialize(Serializer& serializer) override;
  virtual int32_t getType() const;
  virtual void setPosition(const WbPoint& position);
  // Absolute values, at least 20 wide and 15 high.
  virtual void setSize(const WbSize& size);

  void addRef();
  // Drops one reference and destroys the object when none is left.
  void release();

  const WbPoint& getPosition() const;
  const WbSize& getSize() const;
  const std::string& getClassName() const;
  uint64_t getObjectId() const;
  int32_t getAccess() const;
  void setAccess(int32_t access);
  uint32_t getCreatorId() const;
  const std::string& getCreatorLogin() const;
  uint32_t getCreationTime() const;

 protected:
  explicit CObjetBase(const char* className);

  WbPoint m_position;
  WbSize m_size;

 private:
  std::string m_className;
  uint64_t m_objectId;
  int32_t m_access = 0;
  uint32_t m_creatorId = 0;
  std::string m_creatorLogin;
  uint32_t m_creationTime;
  std::atomic<int32_t> m_refCount{1};
};

// A new object id: a random value and a process-wide 16-bit counter in the low bits, the local time's second,
// minute, hour and day of month added at bits 32, 40, 48 and 56. Safe on several threads.
uint64_t generateObjectId();
