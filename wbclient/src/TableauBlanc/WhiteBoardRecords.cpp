/*
 * Arithmetic and wire form of the small value records. The write and the read of a record must
 * name the same fields in the same order, since nothing on the wire tells them apart. A read fills
 * a local copy and assigns it at the end, so an input that ends early and throws leaves the record
 * as it was.
 */
#include "WhiteBoardRecords.h"

#include "Serializer.h"

// The sums must fit in int32_t, as signed overflow is undefined. The free operator+ works on its
// by-value left operand through this one.
WbPoint& WbPoint::operator+=(const WbPoint& other) {
  x += other.x;
  y += other.y;
  return *this;
}

WbPoint& WbPoint::operator-=(const WbPoint& other) {
  x -= other.x;
  y -= other.y;
  return *this;
}

void WbPoint::write(Serializer& serializer) const { serializer.writeI32(x).writeI32(y); }

void WbPoint::read(Serializer& serializer) {
  WbPoint point;
  serializer.readI32(point.x).readI32(point.y);
  *this = point;
}

WbSize& WbSize::operator+=(const WbSize& other) {
  width += other.width;
  height += other.height;
  return *this;
}

WbSize& WbSize::operator-=(const WbSize& other) {
  width -= other.width;
  height -= other.height;
  return *this;
}

void WbSize::write(Serializer& serializer) const { serializer.writeI32(width).writeI32(height); }

void WbSize::read(Serializer& serializer) {
  WbSize size;
  serializer.readI32(size.width).readI32(size.height);
  *this = size;
}

// The colour goes before the widths although the struct holds it last: style at byte 0, colour at
// 4, widthX at 8, widthY at 12.
void WbPen::write(Serializer& serializer) const {
  serializer.writeU32(style).writeU32(colour).writeI32(widthX).writeI32(widthY);
}

void WbPen::read(Serializer& serializer) {
  WbPen pen;
  serializer.readU32(pen.style).readU32(pen.colour).readI32(pen.widthX).readI32(pen.widthY);
  *this = pen;
}

void WbBrush::write(Serializer& serializer) const { serializer.writeU32(colour).writeI32(hatch).writeU32(style); }

void WbBrush::read(Serializer& serializer) {
  WbBrush brush;
  serializer.readU32(brush.colour).readI32(brush.hatch).readU32(brush.style);
  *this = brush;
}

// Five integers of four bytes put italic at byte 20 and pitchAndFamily at byte 27.
void WbFont::write(Serializer& serializer) const {
  serializer.writeI32(height).writeI32(width).writeI32(escapement).writeI32(orientation).writeI32(weight);
  serializer.writeUChar(italic).writeUChar(underline).writeUChar(strikeOut).writeUChar(charSet);
  serializer.writeUChar(outPrecision).writeUChar(clipPrecision).writeUChar(quality).writeUChar(pitchAndFamily);
}

void WbFont::read(Serializer& serializer) {
  // Starts from the current record, not from an empty one, so that the final assignment carries
  // the face name over unchanged.
  WbFont font = *this;
  serializer.readI32(font.height).readI32(font.width).readI32(font.escapement).readI32(font.orientation);
  serializer.readI32(font.weight);
  serializer.readUChar(font.italic).readUChar(font.underline).readUChar(font.strikeOut).readUChar(font.charSet);
  serializer.readUChar(font.outPrecision).readUChar(font.clipPrecision).readUChar(font.quality);
  serializer.readUChar(font.pitchAndFamily);
  *this = font;
}
