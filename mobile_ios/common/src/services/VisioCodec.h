#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

// The five video surfaces of the in-call screen: position 0 is the local camera's preview, positions 1 to 4 the
// remote videos (position p shows the conference client's output position p - 1). The messages thread, the
// in-call screen's video reader and the main thread use it at once, so every operation takes the table's lock.
// A position outside 0 to 4 makes a setter return false and change nothing, and a query answer false or empty.
class VisioCodec {
 public:
  static constexpr int32_t kPositionCount = 5;

  struct Rect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;

    bool operator==(const Rect&) const = default;
  };

  // A new table, reset, becomes the process-wide table; it stops being so when destroyed.
  VisioCodec();
  virtual ~VisioCodec();

  VisioCodec(const VisioCodec&) = delete;
  VisioCodec& operator=(const VisioCodec&) = delete;

  // The process-wide table; when there is none, a reset table becomes it (kept until the process ends).
  static VisioCodec* getInstance();

  void reset();

  // The first position whose name equals the given one byte for byte; -1 when none.
  int32_t getPosition(const std::string& name) const;
  // A copy, so that no reference into the table outlives the lock; empty for a position out of range.
  std::string getName(int32_t pos) const;
  // The first remote position (1 to 4) not active; -1 when all four are.
  int32_t getFreePosition() const;
  // The first remote position (1 to 4) active; -1 when none is.
  int32_t getFirstActivePosition() const;
  // The number of active remote positions (1 to 4).
  int32_t getRemoteCount() const;
  // The first position whose rectangle holds the point, whatever its flags; -1 when none.
  int32_t getPositionAt(int32_t x, int32_t y) const;
  // The same among the positions that show (see isShown), so that a hidden surface never hides a shown one.
  int32_t getShownPositionAt(int32_t x, int32_t y) const;

  bool setName(int32_t pos, const std::string& name);
  bool setActive(int32_t pos, bool active);
  bool isActive(int32_t pos) const;
  bool setFullscreen(int32_t pos, bool fullscreen);
  bool isFullscreen(int32_t pos) const;
  bool setVisible(int32_t pos, bool visible);
  bool isVisible(int32_t pos) const;
  bool setRatio(int32_t pos, float ratio);
  bool setRect(int32_t pos, int32_t x, int32_t y, int32_t width, int32_t height);
  std::optional<Rect> getRect(int32_t pos) const;
  // Whether the surface shows: the local camera (0) while visible, a remote video while active and visible.
  bool isShown(int32_t pos) const;
  // The user's full-size choice is exclusive: true marks this position only, false clears all five.
  bool setManualFullscreen(int32_t pos, bool manualFullscreen);
  bool isManualFullscreen(int32_t pos) const;

 private:
  struct Position {
    std::string name;
    bool active = false;
    bool fullscreen = false;
    bool visible = true;
    float ratio = 1.0f;
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool manualFullscreen = false;
  };

  struct Unregistered {};
  // The table getInstance makes, which registers under the lock getInstance already holds.
  explicit VisioCodec(Unregistered);

  static bool inRange(int32_t pos) { return static_cast<uint32_t>(pos) < kPositionCount; }
  // Sets one field of a position in range under the lock.
  template <typename Field, typename Value>
  bool setField(int32_t pos, Field Position::*field, Value value);
  bool getFlag(int32_t pos, bool Position::*flag) const;
  // The lock is held.
  static bool showsLocked(const Position& position, int32_t pos);
  int32_t positionAt(int32_t x, int32_t y, bool shownOnly) const;

  mutable std::mutex lock;
  std::array<Position, kPositionCount> positions;
};
