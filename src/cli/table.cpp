/*
 * Lays out headers and rows as a bordered text grid and prints it to standard output. One pass
 * measures the widest cell of each column, and those widths then shape the borders and each line,
 * so the bars match up. Widths count bytes.
 */
#include "cli/table.h"

#include <algorithm>

#include "console.h"
#include "text/control_chars.h"

namespace kelvast::cli {

std::string buildTableBorder(const std::vector<size_t>& widths) {
  std::string line = "+";
  for (size_t width : widths) {
    // The extra 2 covers the space on each side of a cell: widths 3 and 5 give "+-----+-------+".
    line.append(width + 2, '-');
    line += '+';
  }
  return line;
}

std::string renderTableRow(const std::vector<std::string>& values,
                           const std::vector<size_t>& widths) {
  std::string line = "|";
  for (size_t col = 0; col < widths.size(); ++col) {
    const std::string empty;
    // A short row is filled out with blank cells.
    const std::string& cell = col < values.size() ? values[col] : empty;
    line += ' ';
    line += cell;
    // The sizes are unsigned, so without this test a cell wider than its column would wrap the
    // subtraction.
    if (widths[col] > cell.size()) line.append(widths[col] - cell.size(), ' ');
    line += " |";
  }
  return line;
}

std::string formatTable(const std::vector<std::string>& headers,
                        const std::vector<std::vector<std::string>>& rows, bool escapeControls) {
  if (headers.empty()) return {};
  // Escaping comes before measuring, since it can change a cell's length.
  if (escapeControls) {
    auto escaped = [](const std::vector<std::string>& cells) {
      std::vector<std::string> out;
      out.reserve(cells.size());
      for (const std::string& cell : cells)
        out.push_back(text::escapeControls(cell));
      return out;
    };
    std::vector<std::vector<std::string>> shownRows;
    shownRows.reserve(rows.size());
    for (const auto& row : rows)
      shownRows.push_back(escaped(row));
    return formatTable(escaped(headers), shownRows);
  }
  std::vector<size_t> widths;
  widths.reserve(headers.size());
  for (const std::string& title : headers)
    widths.push_back(title.size());
  for (const auto& row : rows) {
    // Cells beyond the last header have no width and are not drawn.
    for (size_t col = 0; col < std::min(row.size(), widths.size()); ++col) {
      widths[col] = std::max(widths[col], row[col].size());
    }
  }

  const std::string border = buildTableBorder(widths) + "\n";
  std::string table = border;
  table += renderTableRow(headers, widths) + "\n";
  table += border;
  for (const auto& row : rows)
    table += renderTableRow(row, widths) + "\n";
  table += border;
  return table;
}

void renderTable(const std::vector<std::string>& headers,
                 const std::vector<std::vector<std::string>>& rows) {
  console::out(formatTable(headers, rows, console::outIsTerminal()));
}

}  // namespace kelvast::cli
