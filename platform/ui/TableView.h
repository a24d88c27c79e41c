#pragma once

#include "ScrollView.h"
#include "TableViewCell.h"

#include <compare>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ui {

class TableView;

struct IndexPath {
  int section = 0;
  int row = 0;

  auto operator<=>(const IndexPath&) const = default;
};

enum class RowAnimation { kNone, kFade, kAutomatic };

class TableViewDataSource {
 public:
  virtual ~TableViewDataSource() = default;
  virtual int numberOfSections(TableView&) { return 1; }
  virtual int numberOfRows(TableView&, int section) = 0;
  virtual std::shared_ptr<TableViewCell> cellForRow(TableView&, IndexPath path) = 0;
};

class TableViewDelegate {
 public:
  virtual ~TableViewDelegate() = default;
  virtual void willDisplayCell(TableView&, TableViewCell&, IndexPath) {}
  virtual void didSelectRow(TableView&, IndexPath) {}
};

// A scrolling list of rows in sections. Every row has a cell (the headless table shows them all); a reload asks
// the data source again for the rows it covers only, and cells it replaces go to the pool of their identifier.
class TableView : public ScrollView {
 public:
  enum class ReloadKind { kAll, kRows, kSections };
  struct Reload {
    ReloadKind kind;
    std::vector<IndexPath> rows;
    std::vector<int> sections;
    RowAnimation animation;
  };

  using ScrollView::ScrollView;

  void setDataSource(TableViewDataSource* value) { dataSource = value; }
  void setDelegate(TableViewDelegate* value) { delegate = value; }
  double rowHeight() const { return height; }
  void setRowHeight(double value) { height = value > 0 ? value : height; }

  void reloadData();
  // Paths outside the table as last loaded are ignored.
  void reloadRows(const std::vector<IndexPath>& paths, RowAnimation animation);
  // Sections outside the table as last loaded are ignored.
  void reloadSections(const std::vector<int>& sections, RowAnimation animation);
  const std::vector<Reload>& reloads() const { return reloadLog; }

  // A cell from the pool of the identifier, or none.
  std::shared_ptr<TableViewCell> dequeueReusableCell(const std::string& identifier);

  int numberOfSections() const { return static_cast<int>(rowCounts.size()); }
  int numberOfRows(int section) const;
  // The cell shown for the row, or none.
  TableViewCell* cellForRow(IndexPath path) const;
  // What the user's tap on a row does: the delegate is told.
  void selectRow(IndexPath path);

  void layoutSubviews() override;

 private:
  void loadRow(IndexPath path);
  void retireCell(IndexPath path);
  void placeCells();

  TableViewDataSource* dataSource = nullptr;
  TableViewDelegate* delegate = nullptr;
  double height = 44;
  std::vector<int> rowCounts;
  std::map<IndexPath, std::shared_ptr<TableViewCell>> cells;
  std::map<std::string, std::vector<std::shared_ptr<TableViewCell>>> pool;
  std::vector<Reload> reloadLog;
};

}  // namespace ui
