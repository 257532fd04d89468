// Boxed plain-text tables. Widths are byte counts of the UTF-8 text, so a cell with multi-byte
// characters looks shorter than the borders on a terminal; plain ASCII lines up.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kelvast::cli {

// Prints the table to standard output: border, titles, border, one line per row, border.
// Nothing at all without titles. Missing cells print blank; cells beyond the last title are
// dropped and do not widen anything. On a terminal the cells' control characters are escaped.
void renderTable(const std::vector<std::string>& headers,
                 const std::vector<std::vector<std::string>>& rows);

// The text renderTable prints, each line ending in "\n"; "" without titles. With
// escapeControls, the cells' control characters are written escaped, and the widths are those
// of the escaped text, so the borders still line up.
std::string formatTable(const std::vector<std::string>& headers,
                        const std::vector<std::vector<std::string>>& rows,
                        bool escapeControls = false);

// "+", then width + 2 dashes and "+" per column; no line end.
std::string buildTableBorder(const std::vector<size_t>& widths);

// "|", then per column " cell<padding> |"; no line end.
std::string renderTableRow(const std::vector<std::string>& values,
                           const std::vector<size_t>& widths);

}  // namespace kelvast::cli
