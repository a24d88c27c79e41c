/*
 * Records drawing calls as a flat list of commands instead of drawing anything. Each drawing call
 * appends one entry, so a replay must go through the list in order for colours, widths and
 * translations to reach the right shapes. Calls are stored as given, without checking that saves
 * and restores pair up or that a path exists.
 */
#pragma once

#include "Color.h"
#include "Geometry.h"

#include <array>
#include <vector>

namespace ui {

// The drawing of a view's custom content: the commands its draw operation issued, kept so that the renderer can
// replay them and tests can read them.
class Canvas {
 public:
  enum class Op {
    kSave,
    kRestore,
    kTranslate,
    kStrokeColor,
    kFillColor,
    kLineWidth,
    kMoveTo,
    kLineTo,
    kCurveTo,
    kClosePath,
    kRect,
    kStroke,
    kFill
  };

  struct Command {
    Op op;
    // Filled from the front, the rest staying zero: a curve uses all six, while lineTo(3, 4)
    // stores 3, 4, 0, 0, 0, 0.
    std::array<double, 6> values{};
    // Meaningful only for the two colour ops.
    Color color{};
  };

  void save() { add(Op::kSave); }
  void restore() { add(Op::kRestore); }
  void translate(double dx, double dy) { add(Op::kTranslate, {dx, dy}); }
  void setStrokeColor(Color color) { commandList.push_back({Op::kStrokeColor, {}, color}); }
  void setFillColor(Color color) { commandList.push_back({Op::kFillColor, {}, color}); }
  void setLineWidth(double width) { add(Op::kLineWidth, {width}); }
  void moveTo(double x, double y) { add(Op::kMoveTo, {x, y}); }
  void lineTo(double x, double y) { add(Op::kLineTo, {x, y}); }
  void curveTo(double c1x, double c1y, double c2x, double c2y, double x, double y) {
    add(Op::kCurveTo, {c1x, c1y, c2x, c2y, x, y});
  }
  void closePath() { add(Op::kClosePath); }
  void addRect(const Rect& rect) { add(Op::kRect, {rect.x, rect.y, rect.width, rect.height}); }
  void strokePath() { add(Op::kStroke); }
  void fillPath() { add(Op::kFill); }

  const std::vector<Command>& commands() const { return commandList; }
  void clear() { commandList.clear(); }

 private:
  void add(Op op, std::array<double, 6> values = {}) { commandList.push_back({op, values, {}}); }

  std::vector<Command> commandList;
};

}  // namespace ui
