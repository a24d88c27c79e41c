#pragma once

#include <cstdint>

class Serializer;

// The small value records that whiteboard messages and drawing objects carry. Each writes and reads itself in its
// wire order, which for the pen and the brush is not the order of its members.

struct WbPoint {
  int32_t x = 0;
  int32_t y = 0;

  WbPoint& operator+=(const WbPoint& other);
  WbPoint& operator-=(const WbPoint& other);
  friend WbPoint operator+(WbPoint left, const WbPoint& right) { return left += right; }
  friend WbPoint operator-(WbPoint left, const WbPoint& right) { return left -= right; }
  friend bool operator==(const WbPoint&, const WbPoint&) = default;

  void write(Serializer& serializer) const;
  void read(Serializer& serializer);
};

struct WbSize {
  int32_t width = 0;
  int32_t height = 0;

  WbSize& operator+=(const WbSize& other);
  WbSize& operator-=(const WbSize& other);
  friend WbSize operator+(WbSize left, const WbSize& right) { return left += right; }
  friend WbSize operator-(WbSize left, const WbSize& right) { return left -= right; }
  friend bool operator==(const WbSize&, const WbSize&) = default;

  void write(Serializer& serializer) const;
  void read(Serializer& serializer);
};

// On the wire: style, colour, width x, width y.
struct WbPen {
  uint32_t style = 0;
  int32_t widthX = 0;
  int32_t widthY = 0;
  uint32_t colour = 0;

  friend bool operator==(const WbPen&, const WbPen&) = default;

  void write(Serializer& serializer) const;
  void read(Serializer& serializer);
};

// On the wire: colour, hatch, style.
struct WbBrush {
  uint32_t style = 0;
  uint32_t colour = 0;
  int32_t hatch = 0;

  friend bool operator==(const WbBrush&, const WbBrush&) = default;

  void write(Serializer& serializer) const;
  void read(Serializer& serializer);
};

// On the wire: the five integers, then the eight bytes (28 bytes). The face name stays on this side: a read
// leaves it as it was.
struct WbFont {
  static constexpr int kFaceNameSize = 32;

  int32_t height = 0;
  int32_t width = 0;
  int32_t escapement = 0;
  int32_t orientation = 0;
  int32_t weight = 0;
  uint8_t italic = 0;
  uint8_t underline = 0;
  uint8_t strikeOut = 0;
  uint8_t charSet = 0;
  uint8_t outPrecision = 0;
  uint8_t clipPrecision = 0;
  uint8_t quality = 0;
  uint8_t pitchAndFamily = 0;
  char faceName[kFaceNameSize] = {};

  friend bool operator==(const WbFont&, const WbFont&) = default;

  void write(Serializer& serializer) const;
  void read(Serializer& serializer);
};
