/*
 * Keeps the state that drawing objects share and gives them identity and lifetime. A new object
 * draws an id, notes the time and takes its creator from the manager; deserialize then overwrites
 * these, so a received object carries its sender's identity. The reference count is local and is
 * not serialized.
 */
#include "CObjetBase.h"

#include "SerializationMapper.h"
#include "Serializer.h"
#include "WhiteboardManager.h"

#include <algorithm>
#include <ctime>
#include <limits>
#include <mutex>
#include <random>

namespace {

// Registered under the object type, not under a message id.
[[maybe_unused]] const uint32_t registrationOfCObjetBase =
    SerializationMapper<1>::Register<CObjetBase>(CObjetBase::kType);

constexpr int32_t kMinWidth = 20;
constexpr int32_t kMinHeight = 15;

// The absolute value, in 64 bits so that the lowest int has one, within the 32-bit range.
int32_t absoluteAtLeast(int32_t value, int32_t minimum) {
  // The lowest int, -2147483648, becomes 2147483648 in 64 bits and is then capped at 2147483647;
  // negating it in 32 bits would overflow.
  const int64_t absolute = std::min<int64_t>(value < 0 ? -int64_t{value} : value, std::numeric_limits<int32_t>::max());
  return static_cast<int32_t>(std::max<int64_t>(absolute, minimum));
}

}  // namespace

uint64_t generateObjectId() {
  static std::mutex lock;
  static std::mt19937 generator{std::random_device{}()};
  static uint16_t counter = 0;
  // The random part has the width of the C library's rand(), as the id's layout expects.
  std::uniform_int_distribution<uint64_t> randomPart(0, 0x7FFFFFFF);

  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // The generator and the counter are shared by all callers, so both are advanced under the lock.
  std::lock_guard guard(lock);
  const uint64_t random = randomPart(generator);
  // Wraps from 65535 to 0.
  const uint16_t count = counter++;
  // The shifted random value fills bits 16 to 46 and so overlaps the seconds and minutes. The
  // parts are added, not kept apart: random bit 16 lands on bit 32, where second 5 then makes 6.
  // The time cannot be read back from an id.
  return ((random << 16) | count) + (uint64_t(local.tm_sec) << 32) + (uint64_t(local.tm_min) << 40) +
         (uint64_t(local.tm_hour) << 48) + (uint64_t(local.tm_mday) << 56);
}

CObjetBase::CObjetBase() : CObjetBase("Base") {}

CObjetBase::CObjetBase(const char* className)
    : m_className(className),
      m_objectId(generateObjectId()),
      m_creationTime(static_cast<uint32_t>(std::time(nullptr))) {
  // Without a manager the creator stays at id 0 with an empty login.
  if (const whiteboard::WhiteBoardManager* manager = whiteboard::WhiteBoardManager::getInstance()) {
    m_creatorId = manager->getParticipantId();
    m_creatorLogin = manager->getLogin();
  }
}

CObjetBase::~CObjetBase() = default;

void CObjetBase::serialize(Serializer& serializer) {
  serializer.writeU64(m_objectId).writeU32(m_creatorId).writeString(m_creatorLogin);
  m_position.write(serializer);
  m_size.write(serializer);
  serializer.writeI32(m_access).writeU32(m_creationTime).writeString(m_className);
}

void CObjetBase::deserialize(Serializer& serializer) {
  serializer.readU64(m_objectId).readU32(m_creatorId).readString(m_creatorLogin);
  m_position.read(serializer);
  m_size.read(serializer);
  serializer.readI32(m_access).readU32(m_creationTime).readString(m_className);
}

int32_t CObjetBase::getType() const { return kType; }

void CObjetBase::setPosition(const WbPoint& position) { m_position = position; }

void CObjetBase::setSize(const WbSize& size) {
  m_size = {absoluteAtLeast(size.width, kMinWidth), absoluteAtLeast(size.height, kMinHeight)};
}

void CObjetBase::addRef() { m_refCount.fetch_add(1); }

void CObjetBase::release() {
  // fetch_sub returns the count before the drop, so 1 means this was the last reference. The
  // object must come from new, and the caller may not use it afterwards.
  if (m_refCount.fetch_sub(1) <= 1) delete this;
}

const WbPoint& CObjetBase::getPosition() const { return m_position; }

const WbSize& CObjetBase::getSize() const { return m_size; }

const std::string& CObjetBase::getClassName() const { return m_className; }

uint64_t CObjetBase::getObjectId() const { return m_objectId; }

int32_t CObjetBase::getAccess() const { return m_access; }

void CObjetBase::setAccess(int32_t access) { m_access = access; }

uint32_t CObjetBase::getCreatorId() const { return m_creatorId; }

const std::string& CObjetBase::getCreatorLogin() const { return m_creatorLogin; }

uint32_t CObjetBase::getCreationTime() const { return m_creationTime; }
