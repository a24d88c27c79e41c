/*
 * Checks how a table view refills itself from its data source after a reload of rows, of sections
 * or of everything. ThreeSections serves as both data source and delegate and logs what the table
 * asks of it. ThreeSectionTable loads the table once, so a test starts with a cell for each of the
 * six rows, triggers a reload, and compares the log with the table's own answers.
 */
#include "TableView.h"
#include "UiTestSupport.h"

#include <gtest/gtest.h>

#include <map>

namespace {

class UiTableTest : public ui_test::UiTest {};

// Three sections of rows; it counts the cells asked for each row and makes a cell only when the pool has none.
class ThreeSections : public ui::TableViewDataSource, public ui::TableViewDelegate {
 public:
  int numberOfSections(ui::TableView&) override { return 3; }
  int numberOfRows(ui::TableView&, int section) override { return rows[section]; }
  std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView& table, ui::IndexPath path) override {
    ++asked[path];
    // The identifier must match the one given to new cells below, or the pool would have nothing
    // to offer for it.
    auto cell = table.dequeueReusableCell("row");
    if (!cell) {
      cell = std::make_shared<ui::TableViewCell>(ui::TableViewCell::Style::kDefault, "row");
      ++made;
    }
    // A reused cell still carries the text of its former row, so new and pooled cells alike are
    // labelled here.
    cell->textLabel().setText(std::to_string(path.section) + "." + std::to_string(path.row));
    return cell;
  }
  void willDisplayCell(ui::TableView&, ui::TableViewCell&, ui::IndexPath path) override { ++displayed[path]; }
  void didSelectRow(ui::TableView&, ui::IndexPath path) override { selected.push_back(path); }

  int rows[3] = {2, 3, 1};
  std::map<ui::IndexPath, int> asked;
  std::map<ui::IndexPath, int> displayed;
  std::vector<ui::IndexPath> selected;
  int made = 0;
};

class ThreeSectionTable : public UiTableTest {
 protected:
  ThreeSectionTable() {
    table->setDataSource(&source);
    table->setDelegate(&source);
    table->reloadData();
    // The first load has asked for each row; clearing that lets a test count the requests of its
    // own reloads. made and displayed keep their counts from the load.
    source.asked.clear();
  }

  std::shared_ptr<ui::TableView> table = std::make_shared<ui::TableView>(ui::Rect{0, 0, 320, 400});
  ThreeSections source;
};

TEST_F(ThreeSectionTable, ReloadingOneRowAsksForItAloneAndReusesItsCell) {
  ASSERT_EQ(source.made, 6);
  ui::TableViewCell* before = table->cellForRow({1, 1});
  ui::TableViewCell* neighbour = table->cellForRow({1, 2});
  table->reloadRows({{1, 1}}, ui::RowAnimation::kNone);
  EXPECT_EQ(source.asked, (std::map<ui::IndexPath, int>{{{1, 1}, 1}}));
  // Still the six cells of the first load: the row's old cell was back in the pool before the
  // source was asked for a new one.
  EXPECT_EQ(source.made, 6);
  EXPECT_EQ(table->cellForRow({1, 1}), before);
  EXPECT_EQ(table->cellForRow({1, 2}), neighbour);
  // Once at the first load and once now, because displayed is not cleared in between.
  EXPECT_EQ(source.displayed[(ui::IndexPath{1, 1})], 2);
  ASSERT_EQ(table->reloads().size(), 2u);
  EXPECT_EQ(table->reloads().back().kind, ui::TableView::ReloadKind::kRows);
  EXPECT_EQ(table->reloads().back().animation, ui::RowAnimation::kNone);

  table->reloadRows({{1, 9}, {7, 0}}, ui::RowAnimation::kFade);
  EXPECT_EQ(source.asked.size(), 1u) << "rows outside the table are ignored";
}

TEST_F(ThreeSectionTable, ReloadingASectionCountsItsRowsAgain) {
  source.rows[0] = 4;
  table->reloadSections({0}, ui::RowAnimation::kFade);
  EXPECT_EQ(table->numberOfRows(0), 4);
  EXPECT_EQ(table->numberOfRows(1), 3);
  EXPECT_EQ(source.asked, (std::map<ui::IndexPath, int>{{{0, 0}, 1}, {{0, 1}, 1}, {{0, 2}, 1}, {{0, 3}, 1}}));
  EXPECT_EQ(source.made, 8) << "two cells reused, two made";
  EXPECT_EQ(table->reloads().back().animation, ui::RowAnimation::kFade);
  EXPECT_EQ(table->reloads().back().sections, std::vector<int>{0});
  // Rows follow one another down the table.
  EXPECT_EQ(table->cellForRow({1, 0})->frame().y, 4 * table->rowHeight());
  // 4 + 3 + 1 rows make 8.
  EXPECT_EQ(table->contentSize().height, 8 * table->rowHeight());

  source.rows[2] = 0;
  table->reloadSections({2}, ui::RowAnimation::kNone);
  EXPECT_EQ(table->cellForRow({2, 0}), nullptr);
}

TEST_F(ThreeSectionTable, ReloadingAllRecountsEverySectionAndSelectionReachesTheDelegate) {
  source.rows[1] = 0;
  table->reloadData();
  EXPECT_EQ(table->numberOfSections(), 3);
  EXPECT_EQ(table->numberOfRows(1), 0);
  // 2 + 0 + 1 rows remain to be asked for, fewer than the six cells already made.
  EXPECT_EQ(source.asked.size(), 3u);
  EXPECT_EQ(source.made, 6) << "every cell came from the pool";

  table->selectRow({0, 1});
  // Section 1 is empty by now, so this path names no row and the delegate must not hear of it.
  table->selectRow({1, 0});
  EXPECT_EQ(source.selected, (std::vector<ui::IndexPath>{{0, 1}}));
}

}  // namespace
