// Reading a table of a Markdown document, for the tests that keep the docs' tables in step with
// the code. Free of Qt.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace orta::markdown {

// The cells of one table line, "| a | b |" -> "a", "b", each without the spaces around it.
inline std::vector<std::string> Cells(const std::string& line) {
  std::vector<std::string> cells;
  std::stringstream in(line.substr(1));
  std::string cell;
  while (std::getline(in, cell, '|')) {
    const auto first = cell.find_first_not_of(' ');
    const auto last = cell.find_last_not_of(' ');
    cells.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
  }
  return cells;
}

// The texts between two `mark`s in a cell: "`A`, `B`" -> "A", "B".
inline std::vector<std::string> Between(const std::string& cell, char mark) {
  std::vector<std::string> texts;
  for (auto start = cell.find(mark); start != std::string::npos; start = cell.find(mark, start)) {
    const auto end = cell.find(mark, start + 1);
    if (end == std::string::npos) break;
    texts.push_back(cell.substr(start + 1, end - start - 1));
    start = end + 1;
  }
  return texts;
}

struct TableRow {
  std::string line;  // as written, for messages
  std::vector<std::string> cells;
};

struct Table {
  bool file_read = false;
  bool found = false;  // a line starting with the header was there
  std::vector<TableRow> rows;
};

// The body of the first table whose header line starts with `header`: its rows up to the first
// line that is not a table line, without the line under the header.
inline Table ReadTable(const std::string& path, std::string_view header) {
  Table table;
  std::ifstream file(path);
  table.file_read = static_cast<bool>(file);
  std::string line;
  while (std::getline(file, line)) {
    if (!table.found) {
      table.found = line.starts_with(header);
      continue;
    }
    if (line.starts_with("|---")) continue;
    if (!line.starts_with("|")) break;
    table.rows.push_back({line, Cells(line)});
  }
  return table;
}

}  // namespace orta::markdown
