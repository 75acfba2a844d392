// The device commands' table in docs/scpi.md against the operations' rows: each operation once,
// with its header, the kinds of its parameters and the events that end its work.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "korlib/operations.h"
#include "scpi/enum_names.h"

namespace korlib_test {
namespace {

struct DocumentedCommand {
  std::string header;
  std::string kinds;  // one letter per parameter, as the table writes them
  std::set<std::string> events;
};

std::vector<std::string> Cells(const std::string& line) {
  std::vector<std::string> cells;
  std::stringstream in(line.substr(1));
  std::string cell;
  while (std::getline(in, cell, '|')) cells.push_back(cell);
  return cells;
}

// The texts between backticks.
std::vector<std::string> Quoted(const std::string& cell) {
  std::vector<std::string> texts;
  for (auto start = cell.find('`'); start != std::string::npos; start = cell.find('`', start)) {
    const auto end = cell.find('`', start + 1);
    if (end == std::string::npos) break;
    texts.push_back(cell.substr(start + 1, end - start - 1));
    start = end + 1;
  }
  return texts;
}

// "b enabled, i rate" -> "bi".
std::string Kinds(const std::string& cell) {
  std::string kinds;
  std::stringstream in(cell);
  std::string item;
  while (std::getline(in, item, ',')) {
    const auto first = item.find_first_not_of(' ');
    if (first != std::string::npos) kinds += item[first];
  }
  return kinds;
}

// The documented commands by operation name; a row may name several headers and operations
// ("`CONTroller:MODel`, `:DESCription`" and their operations in the same order).
std::map<std::string, DocumentedCommand> Documented(const std::string& path) {
  std::ifstream file(path);
  EXPECT_TRUE(file) << path;
  std::map<std::string, DocumentedCommand> documented;
  std::string line;
  bool in_table = false;
  while (std::getline(file, line)) {
    if (line.starts_with("| Header | Parameters | Operation |")) {
      in_table = true;
      continue;
    }
    if (!in_table || line.starts_with("|---")) continue;
    if (!line.starts_with("|")) break;
    const auto cells = Cells(line);
    if (cells.size() < 3) {
      ADD_FAILURE() << "short row: " << line;
      continue;
    }
    std::vector<std::string> headers;
    for (const auto& header : Quoted(cells[0])) {
      if (header.starts_with(':') && !headers.empty()) {
        headers.push_back(headers.front().substr(0, headers.front().find(':')) + header);
      } else {
        headers.push_back(header);
      }
    }
    std::vector<std::string> ops;
    std::set<std::string> events;
    for (const auto& text : Quoted(cells[2])) {
      (text.find('.') != std::string::npos ? ops.push_back(text) : (void)events.insert(text));
    }
    EXPECT_EQ(headers.size(), ops.size()) << line;
    for (std::size_t i = 0; i < ops.size() && i < headers.size(); ++i) {
      EXPECT_TRUE(
          documented.emplace(ops[i], DocumentedCommand{headers[i], Kinds(cells[1]), events}).second)
          << ops[i] << " is documented twice";
    }
  }
  return documented;
}

char Letter(Kor::ArgKind kind) {
  switch (kind) {
    case Kor::ArgKind::Bool:
      return 'b';
    case Kor::ArgKind::Integer:
      return 'i';
    case Kor::ArgKind::Number:
      return 'n';
    case Kor::ArgKind::Enumerator:
    case Kor::ArgKind::Channel:
    case Kor::ArgKind::Text:
      return 'e';
    case Kor::ArgKind::Table:
      return 't';
  }
  return '?';
}

TEST(DocsTables, TheScpiDocumentNamesEveryOperationAsTheRowsDo) {
  auto documented = Documented(ORTA_DOCS_DIR "/scpi.md");
  ASSERT_FALSE(documented.empty());
  for (const auto& row : Kor::Operations()) {
    if (row.scpi_header.empty()) continue;
    const std::string name(row.name);
    const auto found = documented.find(name);
    if (found == documented.end()) {
      ADD_FAILURE() << name << " is not in docs/scpi.md";
      continue;
    }
    std::string kinds;
    for (const auto& argument : row.args) kinds += Letter(argument.kind);
    std::set<std::string> events;
    if (row.completion) {
      events = {Kor::detail::EventName(row.completion->succeeded),
                Kor::detail::EventName(row.completion->failed)};
    }
    EXPECT_EQ(found->second.header, row.scpi_header) << name;
    EXPECT_EQ(found->second.kinds, kinds) << name;
    EXPECT_EQ(found->second.events, events) << name;
    documented.erase(found);
  }
  for (const auto& [name, command] : documented) {
    ADD_FAILURE() << name << " in docs/scpi.md is no operation of the library";
  }
}

}  // namespace
}  // namespace korlib_test
