// The device commands' table in docs/scpi.md against the operations' rows: each operation once,
// with its header, the kinds of its parameters and the events that end its work.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "korlib/operations.h"
#include "markdown_table.h"
#include "scpi/enum_names.h"

namespace korlib_test {
namespace {

// Checks that the documented command table and the library's operation rows agree in both
// directions. Documented parses the table into a map from operation name to header, parameter
// letters and events, with Kinds shortening the parameter cell. The test derives the same three
// values from each row, using Letter for the kinds, and removes every entry it finds, so whatever
// stays in the map is documented but unknown to the library.
struct DocumentedCommand {
  std::string header;
  std::string kinds;  // one letter per parameter, as the table writes them
  std::set<std::string> events;
};

// "b enabled, i rate" -> "bi".
std::string Kinds(const std::string& cell) {
  std::string kinds;
  std::stringstream in(cell);
  std::string item;
  while (std::getline(in, item, ',')) {
    // Only the first non-blank character of an item counts, so the name after it is free text; a
    // blank cell gives no letters.
    const auto first = item.find_first_not_of(' ');
    if (first != std::string::npos) kinds += item[first];
  }
  return kinds;
}

// The documented commands by operation name; a row may name several headers and operations
// ("`CONTroller:MODel`, `:DESCription`" and their operations in the same order).
std::map<std::string, DocumentedCommand> Documented(const std::string& path) {
  const auto table = orta::markdown::ReadTable(path, "| Header | Parameters | Operation |");
  EXPECT_TRUE(table.file_read) << path;
  EXPECT_TRUE(table.found) << "no commands' table in " << path;
  std::map<std::string, DocumentedCommand> documented;
  for (const auto& [line, cells] : table.rows) {
    if (cells.size() < 3) {
      ADD_FAILURE() << "short row: " << line;
      continue;
    }
    std::vector<std::string> headers;
    for (const auto& header : orta::markdown::Between(cells[0], '`')) {
      // A later header that starts with a colon borrows the first header's text up to its first
      // colon: after CONTroller:MODel, :DESCription becomes CONTroller:DESCription.
      if (header.starts_with(':') && !headers.empty()) {
        headers.push_back(headers.front().substr(0, headers.front().find(':')) + header);
      } else {
        headers.push_back(header);
      }
    }
    std::vector<std::string> ops;
    std::set<std::string> events;
    // A dot marks an operation name, such as VCO.ReadVoltageInput; quoted text without one counts
    // as an event.
    for (const auto& text : orta::markdown::Between(cells[2], '`')) {
      (text.find('.') != std::string::npos ? ops.push_back(text) : (void)events.insert(text));
    }
    EXPECT_EQ(headers.size(), ops.size()) << line;
    // All operations of a row share its parameter letters and events. Stopping at the shorter list
    // keeps a count mismatch, reported above, from reading past either one.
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
    // Rows without a header are skipped, so one that the table lists anyway stays in the map and
    // fails in the last loop.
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
