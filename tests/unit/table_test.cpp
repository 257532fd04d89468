/*
 * Checks the plain-text tables that formatTable draws from titles and rows, and the two functions
 * that build a single border or row from given widths. The titles fix the number of columns: short
 * rows are filled with blanks and extra cells are dropped. A column is as wide as its longest
 * title or cell in bytes, measured after control characters are escaped if the third argument asks
 * for that.
 */
#include "cli/table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvast::cli {
namespace {

// "Production" has ten bytes, so its column is ten wide and the border has twelve dashes, one more
// on each side for the spaces around a cell.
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

TEST(Table, NoTitlesPrintsNothingEvenWithRows) {
  EXPECT_EQ(formatTable({}, {}), "");
  EXPECT_EQ(formatTable({}, {{"a", "b"}}), "");
}

// The closing border is drawn even without rows, so two borders follow each other.
TEST(Table, TitlesWithoutRows) {
  EXPECT_EQ(formatTable({"Team Name", "Your status"}, {}),
            "+-----------+-------------+\n"
            "| Team Name | Your status |\n"
            "+-----------+-------------+\n"
            "+-----------+-------------+\n");
}

// Only the two spaces around the empty cell remain, hence two dashes.
TEST(Table, EmptyTitleColumnHasWidthZero) {
  EXPECT_EQ(formatTable({""}, {}),
            "+--+\n"
            "|  |\n"
            "+--+\n"
            "+--+\n");
}

// The long second cell has no title above it and so does not count; the empty row still gives a
// line.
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

// On a terminal a name from the service cannot set the title or clear the screen; the escaped
// text is what the columns are measured by, so the borders still line up.
TEST(Table, ControlCharactersEscapedAndMeasuredWhenAsked) {
  const std::vector<std::string> titles = {"Workspace", "ID"};
  const std::vector<std::vector<std::string>> rows = {{"\x1b]0;pwned\x07"
                                                       "evil\x1b[2J",
                                                       "a1"},
                                                      {"a\r\nb", "\xc2\x9b"},
                                                      {"plain", "x"}};
  EXPECT_EQ(formatTable(titles, rows, true),
            "+-----------------------------+--------+\n"
            "| Workspace                   | ID     |\n"
            "+-----------------------------+--------+\n"
            "| \\x1b]0;pwned\\x07evil\\x1b[2J | a1     |\n"
            "| a\\r\\nb                      | \\u009b |\n"
            "| plain                       | x      |\n"
            "+-----------------------------+--------+\n");
  // Elsewhere the bytes stay as they came.
  std::string asIs = formatTable(titles, rows);
  // Unescaped, this first cell is the widest of its column, so no padding follows it.
  EXPECT_NE(asIs.find("| \x1b]0;pwned\x07"
                      "evil\x1b[2J | a1 |\n"),
            std::string::npos)
      << asIs;
  EXPECT_NE(asIs.find("| a\r\nb "), std::string::npos) << asIs;
}

TEST(Table, Builders) {
  // Each width gets two dashes more: 3 gives five and 1 gives three. Without columns a lone '+'
  // remains.
  EXPECT_EQ(buildTableBorder({3, 1}), "+-----+---+");
  EXPECT_EQ(buildTableBorder({}), "+");
  // A cell longer than its width is written whole, not cut, so the widths must be measured
  // beforehand for the borders to fit.
  EXPECT_EQ(renderTableRow({"ab", "longer than width"}, {3, 2}), "| ab  | longer than width |");
  // The widths decide how many cells are drawn: missing ones are blank, and in the next check
  // those beyond the last width are left out.
  EXPECT_EQ(renderTableRow({}, {1, 0}), "|   |  |");
  EXPECT_EQ(renderTableRow({"a", "b", "c"}, {1}), "| a |");
}

}  // namespace
}  // namespace kelvast::cli
