/*
 * Holds a cell for every row the data source supplies one for, on screen or not. Reloading retires
 * cells into a pool keyed by reuse identifier, asks the data source for new ones, which it may
 * dequeue from that pool, and finally stacks them from the top. Row counts are cached and change
 * only in reloadData and reloadSections.
 */
#include "TableView.h"

#include <algorithm>

namespace ui {

int TableView::numberOfRows(int section) const {
  if (section < 0 || section >= numberOfSections()) return 0;
  return rowCounts[static_cast<size_t>(section)];
}

TableViewCell* TableView::cellForRow(IndexPath path) const {
  auto found = cells.find(path);
  return found == cells.end() ? nullptr : found->second.get();
}

// Hands out the cell retired last under this identifier and takes it out of the pool, so no two
// rows get the same one. Null means that the caller has to make a cell.
std::shared_ptr<TableViewCell> TableView::dequeueReusableCell(const std::string& identifier) {
  requireMain("TableView::dequeueReusableCell");
  auto found = pool.find(identifier);
  if (found == pool.end() || found->second.empty()) return nullptr;
  auto cell = found->second.back();
  found->second.pop_back();
  cell->prepareForReuse();
  return cell;
}

void TableView::retireCell(IndexPath path) {
  auto found = cells.find(path);
  if (found == cells.end()) return;
  // This reference keeps the cell alive between leaving the map and entering the pool.
  auto cell = found->second;
  cells.erase(found);
  cell->removeFromSuperview();
  pool[cell->reuseIdentifier()].push_back(std::move(cell));
}

void TableView::loadRow(IndexPath path) {
  if (!dataSource) return;
  auto cell = dataSource->cellForRow(*this, path);
  // A row without a cell still counts in placeCells, which leaves a gap of one row height for it.
  if (!cell) return;
  addSubview(cell);
  cells[path] = cell;
  // Only the size is final here, ready for the delegate; the top position is a placeholder until
  // the caller runs placeCells.
  cell->setFrame({0, 0, frame().width, height});
  if (delegate) delegate->willDisplayCell(*this, *cell, path);
}

void TableView::reloadData() {
  requireMain("TableView::reloadData");
  reloadLog.push_back({ReloadKind::kAll, {}, {}, RowAnimation::kNone});
  while (!cells.empty()) retireCell(cells.begin()->first);
  rowCounts.clear();
  if (dataSource) {
    // Negative counts from the data source are taken as zero. All counts are read before the first
    // row is loaded.
    const int sections = std::max(0, dataSource->numberOfSections(*this));
    for (int section = 0; section < sections; ++section) {
      rowCounts.push_back(std::max(0, dataSource->numberOfRows(*this, section)));
    }
  }
  for (int section = 0; section < numberOfSections(); ++section) {
    for (int row = 0; row < numberOfRows(section); ++row) loadRow({section, row});
  }
  placeCells();
}

void TableView::reloadRows(const std::vector<IndexPath>& paths, RowAnimation animation) {
  requireMain("TableView::reloadRows");
  reloadLog.push_back({ReloadKind::kRows, paths, {}, animation});
  std::vector<IndexPath> valid;
  for (const auto& path : paths) {
    if (path.row >= 0 && path.row < numberOfRows(path.section)) valid.push_back(path);
  }
  // All the rows are retired before any is loaded, so that the data source can reuse any of their
  // cells.
  for (const auto& path : valid) retireCell(path);
  for (const auto& path : valid) loadRow(path);
  placeCells();
}

void TableView::reloadSections(const std::vector<int>& sections, RowAnimation animation) {
  requireMain("TableView::reloadSections");
  reloadLog.push_back({ReloadKind::kSections, {}, sections, animation});
  for (int section : sections) {
    if (section < 0 || section >= numberOfSections()) continue;
    // Has to run on the old count: if a section shrinks from five rows to three, the cells of the
    // last two would otherwise stay in the table.
    for (int row = 0; row < numberOfRows(section); ++row) retireCell({section, row});
    rowCounts[static_cast<size_t>(section)] = dataSource ? std::max(0, dataSource->numberOfRows(*this, section)) : 0;
    for (int row = 0; row < numberOfRows(section); ++row) loadRow({section, row});
  }
  placeCells();
}

void TableView::selectRow(IndexPath path) {
  requireMain("TableView::selectRow");
  if (path.row < 0 || path.row >= numberOfRows(path.section)) return;
  if (delegate) delegate->didSelectRow(*this, path);
}

// Stacks the rows of all sections without gaps between sections and sets the content height to the
// total: three rows of 44 lie at 0, 44 and 88, and the content is 132 high.
void TableView::placeCells() {
  double y = 0;
  for (int section = 0; section < numberOfSections(); ++section) {
    for (int row = 0; row < numberOfRows(section); ++row, y += height) {
      if (auto* cell = cellForRow({section, row})) cell->setFrame({0, y, frame().width, height});
    }
  }
  setContentSize({frame().width, y});
}

void TableView::layoutSubviews() { placeCells(); }

}  // namespace ui
