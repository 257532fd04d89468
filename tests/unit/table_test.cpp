/*
 * Compares whole tables from formatTable byte for byte, then its building blocks buildTableBorder
 * and renderTableRow alone. The titles fix the number of columns, and the widest title or cell in
 * a column sets its width. Borders are two dashes wider than that, for the space on each side of a
 * cell.
 */
#include "cli/table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvast::cli {
namespace {

TEST(Table, ColumnsAsWideAsTheirWidestCellAndShortRowsPadded) {
  EXPECT_EQ(formatTable({"Workspace", "ID", "Default"},
                        {{"Dev", "a1", "default"}, {"Production", "b22"}}),
            "+------------+-----+---------+\n"
            "| Workspace  | ID  | Default |\n"
            "+------------+-----+---------+\n"
            "| Dev        | a1  | default |\n"
            "| Production | b22 |         |\n"
            "+------------+-----+---------+\n");
}

// Columns come from the titles alone, so without titles not even a border is printed.
TEST(Table, NoTitlesPrintsNothingEvenWithRows) {
  EXPECT_EQ(formatTable({}, {}), "");
  EXPECT_EQ(formatTable({}, {{"a", "b"}}), "");
}

TEST(Table, TitlesWithoutRows) {
  EXPECT_EQ(formatTable({"Team Name", "Your status"}, {}),
            "+-----------+-------------+\n"
            "| Team Name | Your status |\n"
            "+-----------+-------------+\n"
            "+-----------+-------------+\n");
}

// The two dashes and two spaces left over are the padding around an empty cell.
TEST(Table, EmptyTitleColumnHasWidthZero) {
  EXPECT_EQ(formatTable({""}, {}),
            "+--+\n"
            "|  |\n"
            "+--+\n"
            "+--+\n");
}

TEST(Table, ExtraCellsDroppedAndDoNotWiden) {
  EXPECT_EQ(formatTable({"A"}, {{"x", "a-very-long-extra-cell"}, {}}),
            "+---+\n"
            "| A |\n"
            "+---+\n"
            "| x |\n"
            "|   |\n"
            "+---+\n");
}

TEST(Table, LongCellWidensTitleAndBorders) {
  EXPECT_EQ(formatTable({"N", "M"}, {{"abc", "d"}}),
            "+-----+---+\n"
            "| N   | M |\n"
            "+-----+---+\n"
            "| abc | d |\n"
            "+-----+---+\n");
}

TEST(Table, WidthsCountBytesNotCharacters) {
  // "Zoë" is four bytes, so it widens a three-letter column by one; text is written unchanged.
  EXPECT_EQ(formatTable({"abc"}, {{"Zo\u00eb"}, {"a\tb"}}),
            "+------+\n"
            "| abc  |\n"
            "+------+\n"
            "| Zo\u00eb |\n"
            "| a\tb  |\n"
            "+------+\n");
}

// A row pads but never cuts: the 17-letter cell stays whole in a column of width 2. The widths,
// not the cells, decide the number of columns, so no cells with two widths gives two blank
// columns, and three cells with one width gives one.
TEST(Table, Builders) {
  EXPECT_EQ(buildTableBorder({3, 1}), "+-----+---+");
  EXPECT_EQ(buildTableBorder({}), "+");
  EXPECT_EQ(renderTableRow({"ab", "longer than width"}, {3, 2}), "| ab  | longer than width |");
  EXPECT_EQ(renderTableRow({}, {1, 0}), "|   |  |");
  EXPECT_EQ(renderTableRow({"a", "b", "c"}, {1}), "| a |");
}

}  // namespace
}  // namespace kelvast::cli
