// Tables of teams, workspaces and environments, whose cells are names from the service. Every
// line of a table must be as long as its border, each column as wide as its widest cell in bytes,
// and each cell must stand where its column starts; cells past the last title change nothing.
// With control characters escaped, as on a terminal, none is left and the lines still line up.
//
// The input is the titles line, then one line per row; cells are separated by tabs.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "cli/table.h"
#include "text/control_chars.h"

using namespace kelvast;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::captureStdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Pieces lines(fuzz::asText(data, size), '\n');
  std::vector<std::string> headers = fuzz::Pieces(lines.next(), '\t').all();
  if (headers.size() == 1 && headers[0].empty()) headers.clear();
  std::vector<std::vector<std::string>> rows;
  while (!lines.done())
    rows.push_back(fuzz::Pieces(lines.next(), '\t').all());

  std::string table = cli::formatTable(headers, rows);
  cli::renderTable(headers, rows);
  FUZZ_CHECK_EQ(fuzz::takeStdout(), table);
  if (headers.empty()) {
    FUZZ_CHECK(table.empty());
    return 0;
  }

  std::vector<size_t> widths;
  for (const std::string& title : headers)
    widths.push_back(title.size());
  for (const auto& row : rows) {
    for (size_t col = 0; col < widths.size() && col < row.size(); ++col)
      widths[col] = std::max(widths[col], row[col].size());
  }
  size_t lineWidth = 1;
  for (size_t w : widths)
    lineWidth += w + 3;

  std::vector<std::string> out = fuzz::Pieces(table, '\n').all();
  FUZZ_CHECK(out.size() == rows.size() + 5 && out.back().empty());
  out.pop_back();
  for (const std::string& line : out)
    FUZZ_CHECK(line.size() == lineWidth);

  std::string border = cli::buildTableBorder(widths);
  FUZZ_CHECK_EQ(out[0], border);
  FUZZ_CHECK_EQ(out[2], border);
  FUZZ_CHECK_EQ(out.back(), border);
  size_t at = 1;
  for (size_t col = 0; col < widths.size(); ++col) {
    FUZZ_CHECK(border[at - 1] == '+');
    FUZZ_CHECK(border.substr(at, widths[col] + 2) == std::string(widths[col] + 2, '-'));
    at += widths[col] + 3;
  }

  auto checkRow = [&](const std::string& line, const std::vector<std::string>& cells) {
    FUZZ_CHECK_EQ(line, cli::renderTableRow(cells, widths));
    size_t start = 0;
    for (size_t col = 0; col < widths.size(); ++col) {
      std::string cell = col < cells.size() ? cells[col] : std::string();
      std::string expected = "| " + cell + std::string(widths[col] - cell.size(), ' ') + " ";
      FUZZ_CHECK_EQ(line.substr(start, expected.size()), expected);
      start += expected.size();
    }
    FUZZ_CHECK_EQ(line.substr(start), "|");
  };
  checkRow(out[1], headers);
  for (size_t r = 0; r < rows.size(); ++r)
    checkRow(out[3 + r], rows[r]);

  // As a terminal gets it: no control character left but the line ends, and every line still
  // as long as the border.
  std::vector<std::string> shown = fuzz::Pieces(cli::formatTable(headers, rows, true), '\n').all();
  FUZZ_CHECK(shown.size() == out.size() + 1 && shown.back().empty());
  shown.pop_back();
  for (const std::string& line : shown) {
    FUZZ_CHECK(!text::hasControls(line));
    FUZZ_CHECK(line.size() == shown[0].size());
  }
  return 0;
}
