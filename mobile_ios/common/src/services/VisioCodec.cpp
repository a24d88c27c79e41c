/*
 * Keeps a process-wide table of names, flags and rectangles, one record per position, behind two
 * locks: codecLock guards which table is registered, and each table's own lock guards its
 * contents. Constructing a table registers it, destroying it unregisters it, and getInstance falls
 * back to a table held in a static when none is registered. Where both locks are needed, codecLock
 * is taken first. No method calls another locking method while it holds a table's lock, because
 * std::mutex is not recursive.
 */
#include "VisioCodec.h"

#include <memory>

namespace {

std::mutex codecLock;
VisioCodec* codec = nullptr;

}  // namespace

VisioCodec::VisioCodec() {
  std::lock_guard<std::mutex> guard(codecLock);
  codec = this;
}

VisioCodec::~VisioCodec() {
  std::lock_guard<std::mutex> guard(codecLock);
  // A newer table may have taken over: if A is made, then B, destroying A leaves B registered.
  if (codec == this) codec = nullptr;
}

VisioCodec::VisioCodec(Unregistered) {}

VisioCodec* VisioCodec::getInstance() {
  // Owned here so that it is freed with the process; made again only after being freed, never while in use.
  static std::unique_ptr<VisioCodec> madeOnDemand;
  std::lock_guard<std::mutex> guard(codecLock);
  if (codec == nullptr) {
    // The table is emptied and reused rather than replaced: deleting it here would run its
    // destructor, which takes the codecLock already held and would block for good.
    if (madeOnDemand)
      madeOnDemand->reset();
    else
      madeOnDemand.reset(new VisioCodec(Unregistered{}));
    codec = madeOnDemand.get();
  }
  return codec;
}

void VisioCodec::reset() {
  std::lock_guard<std::mutex> guard(lock);
  positions.fill(Position());
}

int32_t VisioCodec::getPosition(const std::string& name) const {
  std::lock_guard<std::mutex> guard(lock);
  for (int32_t pos = 0; pos < kPositionCount; ++pos)
    if (positions[pos].name == name) return pos;
  return -1;
}

std::string VisioCodec::getName(int32_t pos) const {
  std::lock_guard<std::mutex> guard(lock);
  return inRange(pos) ? positions[pos].name : std::string();
}

int32_t VisioCodec::getFreePosition() const {
  std::lock_guard<std::mutex> guard(lock);
  for (int32_t pos = 1; pos < kPositionCount; ++pos)
    if (!positions[pos].active) return pos;
  return -1;
}

int32_t VisioCodec::getFirstActivePosition() const {
  std::lock_guard<std::mutex> guard(lock);
  for (int32_t pos = 1; pos < kPositionCount; ++pos)
    if (positions[pos].active) return pos;
  return -1;
}

int32_t VisioCodec::getRemoteCount() const {
  std::lock_guard<std::mutex> guard(lock);
  int32_t count = 0;
  for (int32_t pos = 1; pos < kPositionCount; ++pos)
    if (positions[pos].active) ++count;
  return count;
}

int32_t VisioCodec::getPositionAt(int32_t x, int32_t y) const { return positionAt(x, y, false); }

int32_t VisioCodec::getShownPositionAt(int32_t x, int32_t y) const { return positionAt(x, y, true); }

// The near edges belong to the rectangle and the far ones do not: x 10 with width 20 holds 10 to
// 29. A zero width or height, as after a reset, holds no point. Where rectangles overlap, the
// lowest position wins, so the search order decides which surface a touch reaches.
int32_t VisioCodec::positionAt(int32_t x, int32_t y, bool shownOnly) const {
  std::lock_guard<std::mutex> guard(lock);
  for (int32_t pos = 0; pos < kPositionCount; ++pos) {
    const Position& rect = positions[pos];
    if (shownOnly && !showsLocked(rect, pos)) continue;
    // In 64 bits: a rectangle near the end of the int range must not overflow its far edge.
    if (x >= rect.x && y >= rect.y && int64_t{x} < int64_t{rect.x} + rect.width &&
        int64_t{y} < int64_t{rect.y} + rect.height)
      return pos;
  }
  return -1;
}

// The active flag of position 0 is ignored, since the local preview shows by its visible flag
// alone.
bool VisioCodec::showsLocked(const Position& position, int32_t pos) {
  return position.visible && (pos == 0 || position.active);
}

template <typename Field, typename Value>
bool VisioCodec::setField(int32_t pos, Field Position::*field, Value value) {
  // inRange compares as unsigned, so the -1 of a failed search is refused just as 5 is.
  if (!inRange(pos)) return false;
  std::lock_guard<std::mutex> guard(lock);
  // The value was copied when passed in, so a name is only moved while the lock is held.
  positions[pos].*field = std::move(value);
  return true;
}

bool VisioCodec::getFlag(int32_t pos, bool Position::*flag) const {
  if (!inRange(pos)) return false;
  std::lock_guard<std::mutex> guard(lock);
  return positions[pos].*flag;
}

bool VisioCodec::setName(int32_t pos, const std::string& name) { return setField(pos, &Position::name, name); }

bool VisioCodec::setActive(int32_t pos, bool active) { return setField(pos, &Position::active, active); }

bool VisioCodec::isActive(int32_t pos) const { return getFlag(pos, &Position::active); }

bool VisioCodec::setFullscreen(int32_t pos, bool fullscreen) {
  return setField(pos, &Position::fullscreen, fullscreen);
}

bool VisioCodec::isFullscreen(int32_t pos) const { return getFlag(pos, &Position::fullscreen); }

bool VisioCodec::setVisible(int32_t pos, bool visible) { return setField(pos, &Position::visible, visible); }

bool VisioCodec::isVisible(int32_t pos) const { return getFlag(pos, &Position::visible); }

bool VisioCodec::setRatio(int32_t pos, float ratio) { return setField(pos, &Position::ratio, ratio); }

bool VisioCodec::setRect(int32_t pos, int32_t x, int32_t y, int32_t width, int32_t height) {
  if (!inRange(pos)) return false;
  // One lock spans the four writes, so getRect and the hit tests never see a mix of old and new
  // edges.
  std::lock_guard<std::mutex> guard(lock);
  Position& position = positions[pos];
  position.x = x;
  position.y = y;
  position.width = width;
  position.height = height;
  return true;
}

std::optional<VisioCodec::Rect> VisioCodec::getRect(int32_t pos) const {
  if (!inRange(pos)) return std::nullopt;
  std::lock_guard<std::mutex> guard(lock);
  const Position& position = positions[pos];
  return Rect{position.x, position.y, position.width, position.height};
}

bool VisioCodec::isShown(int32_t pos) const {
  if (!inRange(pos)) return false;
  std::lock_guard<std::mutex> guard(lock);
  return showsLocked(positions[pos], pos);
}

bool VisioCodec::setManualFullscreen(int32_t pos, bool manualFullscreen) {
  if (!inRange(pos)) return false;
  std::lock_guard<std::mutex> guard(lock);
  // With position 2 and true, the five flags become false, false, true, false, false in one locked
  // pass, so no reader finds two positions marked.
  for (int32_t each = 0; each < kPositionCount; ++each)
    positions[each].manualFullscreen = manualFullscreen && each == pos;
  return true;
}

bool VisioCodec::isManualFullscreen(int32_t pos) const { return getFlag(pos, &Position::manualFullscreen); }
