// The attribute rows of the Orta device server: the attribute table of docs/tango.md against
// them, and each row's read and write against the kind it declares.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <korlib/compensation.h>

#include "markdown_table.h"
#include "orta_attributes.h"
#include "orta_operations.h"

namespace orta::tango_server {
namespace {

// One table row in the forms that an AttrRow is compared with. A field whose pattern is not found
// keeps its default, and those defaults are what a row without labels, limits or events must
// equal. event_change stays text, so "0.1" and "0.10" differ.
struct DocumentedAttribute {
  std::string kind;  // "double", "2 doubles", "boolean", "enum", "long", "string"
  bool read_only = false;
  std::vector<std::string> labels;
  std::string unit;
  std::optional<std::pair<double, double>> limits;
  std::string event_change;
  std::string operations;  // the cell
};

// The documented attributes by name.
std::map<std::string, DocumentedAttribute> documented(const std::string& path) {
  const auto table = orta::markdown::ReadTable(
      path, "| attribute | type | unit | limits, events | library operation |");
  // EXPECT rather than ASSERT, which cannot be used in a function that returns a value; the
  // caller's check for an empty map stops the test.
  EXPECT_TRUE(table.file_read) << path;
  EXPECT_TRUE(table.found) << "no attributes' table in " << path;
  std::map<std::string, DocumentedAttribute> attributes;
  // Anchored at the cell's start and ended at a word boundary, so a longer word that begins with a
  // kind does not match. A cell without a match leaves the kind empty, which equals no kind_word.
  const std::regex kind(R"(^(2 doubles|double|boolean|enum|long|string)\b)");
  const std::regex limits(R"(([-0-9.]+) to ([-0-9.]+))");
  const std::regex events(R"(events at ([0-9.]+))");
  for (const auto& [line, row] : table.rows) {
    // Checked before the cells are indexed up to row[4]; a malformed row is reported and skipped,
    // and the others are still compared.
    if (row.size() != 5) {
      ADD_FAILURE() << "not five cells: " << line;
      continue;
    }
    DocumentedAttribute attribute;
    std::smatch match;
    if (std::regex_search(row[1], match, kind)) attribute.kind = match[1];
    attribute.read_only = row[1].find("read-only") != std::string::npos;
    attribute.labels = orta::markdown::Between(row[1], '"');
    attribute.unit = row[2];
    if (std::regex_search(row[3], match, limits)) {
      attribute.limits = std::pair(std::stod(match[1]), std::stod(match[2]));
    }
    if (std::regex_search(row[3], match, events)) attribute.event_change = match[1];
    attribute.operations = row[4];
    // One row may name several attributes in backticks, and each gets its own copy. For a name met
    // twice, emplace keeps the first and the test fails.
    for (const auto& name : orta::markdown::Between(row[0], '`')) {
      EXPECT_TRUE(attributes.emplace(name, attribute).second) << name << " is documented twice";
    }
  }
  return attributes;
}

// These words must stay the same as the alternatives of the `kind` pattern above. Without a
// default case, compilers can warn here when an AttrKind is added.
std::string kind_word(AttrKind kind) {
  switch (kind) {
    case AttrKind::Double:
      return "double";
    case AttrKind::DoublePair:
      return "2 doubles";
    case AttrKind::Boolean:
      return "boolean";
    case AttrKind::Enum:
      return "enum";
    case AttrKind::Long:
      return "long";
    case AttrKind::Text:
      return "string";
  }
  return "?";
}

// Compares both ways: each row of the code looks up its documented attribute and erases it, so
// whatever is left at the end is documented but not in the code.
TEST(AttributeRows, TheDocumentsTableShowsEveryRowAsTheCodeHasIt) {
  auto attributes = documented(ORTA_DOCS_DIR "/tango.md");
  ASSERT_FALSE(attributes.empty());
  for (const AttrRow& row : attribute_rows()) {
    const auto found = attributes.find(row.name);
    if (found == attributes.end()) {
      ADD_FAILURE() << row.name << " is not in docs/tango.md";
      continue;
    }
    const DocumentedAttribute& doc = found->second;
    EXPECT_EQ(doc.kind, kind_word(row.kind)) << row.name;
    EXPECT_EQ(doc.read_only, !row.writable()) << row.name;
    EXPECT_EQ(doc.labels,
              std::vector<std::string>(row.choices.labels.begin(), row.choices.labels.end()))
        << row.name;
    EXPECT_EQ(doc.unit, row.unit) << row.name;
    // Both sides are optionals, so a row without limits matches only a cell without them. The
    // numbers are compared exactly: "1 to 2" must meet 1.0 and 2.0.
    const auto limits =
        row.limits ? std::optional(std::pair(row.limits->low, row.limits->high)) : std::nullopt;
    EXPECT_EQ(doc.limits, limits) << row.name;
    // A null event_change stands for no events and is compared as the empty text.
    EXPECT_EQ(doc.event_change, row.event_change ? row.event_change : "") << row.name;
    if (row.operation) {
      // The backticks are part of the search, so a name that is merely a piece of a longer one
      // does not count.
      EXPECT_NE(doc.operations.find("`" + operation_name(*row.operation) + "`"), std::string::npos)
          << row.name << ": " << operation_name(*row.operation) << " is not in " << doc.operations;
    }
    // Last in the loop, since `doc` refers into the erased element.
    attributes.erase(found);
  }
  for (const auto& [name, attribute] : attributes) {
    ADD_FAILURE() << name << " in docs/tango.md is no attribute of the server";
  }
}

// Every value an attribute can hold, the one of each kind.
AttrValue value_of_kind(AttrKind kind) {
  // The test below writes these to each writable row, so they must lie within the limits of every
  // such row of their kind; index 1 needs an enumeration with at least two labels.
  switch (kind) {
    case AttrKind::Double:
      return 1.0;
    case AttrKind::DoublePair:
      return Range{1.0, 2.0};
    case AttrKind::Boolean:
      return true;
    case AttrKind::Enum:
      // The exact integer types matter: 16 bits for an enumeration and 32 for a long select
      // different alternatives of AttrValue.
      return std::int16_t{1};
    case AttrKind::Long:
      return std::int32_t{2};
    case AttrKind::Text:
      return std::string("text");
  }
  return 0.0;
}

TEST(AttributeRows, EachRowReadsAndTakesValuesOfItsOwnKind) {
  // Everything that a row reads has to be filled in here or in the view's other arguments: a new
  // row whose source stays unset fails at ASSERT_TRUE(value).
  Accepted accepted;
  accepted.frequency_range = {Range{1, 2}, Range{1, 2}};
  accepted.amplitude_range = accepted.frequency_range;
  accepted.constant_frequency = {10.0, 20.0};
  accepted.constant_amplitude = {10.0, 20.0};
  accepted.mute = {Kor::VCOMute::MUTE, Kor::VCOMute::MUTE};
  for (auto& row : accepted.rows) row.accepted = true;
  accepted.dds_power = 50;
  accepted.wiper = {50.0, 50.0};
  accepted.amplifier = true;
  accepted.amplitude_compensation = Kor::Compensation::BYPASS;
  accepted.phase_compensation = Kor::Compensation::BYPASS;
  accepted.gain = Kor::VCOGain::X2;
  accepted.cic_enabled = true;
  accepted.cic_length = 4;
  accepted.iir_enabled = true;
  accepted.iir_cutoff = 20.0;
  accepted.iir_stages = 3;
  const LoadedTables tables{.path = "table.lut",
                            .lut = LoadedLut::from(Kor::CompensationTableImporter(
                                ORTA_EXAMPLES_DIR "/global_40-120MHz.lut"))};
  const DeviceView device{accepted, &tables, "1.0", "2.0"};
  const DeviceView nothing_known{Accepted{}};

  DeviceMemory memory;
  Operations operations(memory);
  // Fatal, because the loop indexes the rows up to kAttributeCount.
  ASSERT_EQ(attribute_rows().size(), kAttributeCount);
  for (std::size_t i = 0; i < kAttributeCount; ++i) {
    const AttrRow& row = attribute_rows()[i];
    SCOPED_TRACE(row.name);
    EXPECT_EQ(static_cast<std::size_t>(row.id), i) << "rows out of AttrId order";
    // Unequal booleans mean exactly one of the two: either the row is an input or it has a read
    // function.
    EXPECT_NE(row.is_input(), row.read != nullptr) << "an attribute is read one way";
    if (row.read) {
      const std::optional<AttrValue> value = row.read(device);
      // Fatal, because the next line dereferences the value.
      ASSERT_TRUE(value);
      // Holds only while AttrKind's enumerators and AttrValue's alternatives are in the same
      // order.
      EXPECT_EQ(value->index(), static_cast<std::size_t>(row.kind));
      EXPECT_FALSE(row.read(nothing_known)) << "a value that was never accepted reads as one";
    }
    if (row.writable()) {
      EXPECT_TRUE(row.operation);
      EXPECT_NO_THROW(EXPECT_TRUE(row.write(operations, Written(row, value_of_kind(row.kind)))));
    }
  }
}

// The server's own check of a written value (the library's limits of the operation's argument)
// against the limits that the row shows its clients: each end taken, the next value beyond it
// refused before anything is sent.
TEST(AttributeRows, ASettingTakesTheLimitsItShowsAndRefusesWhatLiesBeyond) {
  DeviceMemory memory;
  Operations operations(memory);
  // Only Refused counts as a refusal; another exception leaves the lambda and fails the test.
  const auto taken = [&](const AttrRow& row, AttrValue value) {
    try {
      row.write(operations, Written(row, std::move(value)));
      return true;
    } catch (const Refused&) {
      return false;
    }
  };
  // The infinities only give nextafter its direction: from 100.0 towards `above` it steps about
  // 1.4e-14, the smallest excess a double can show there.
  const double below = -std::numeric_limits<double>::infinity();
  const double above = std::numeric_limits<double>::infinity();
  // Counts the rows tried, so that the test cannot pass by skipping all of them.
  int limited = 0;
  for (const AttrRow& row : attribute_rows()) {
    if (!row.writable() || !row.limits) continue;
    SCOPED_TRACE(row.name);
    ++limited;
    const double low = row.limits->low;
    const double high = row.limits->high;
    switch (row.kind) {
      case AttrKind::Double:
        EXPECT_TRUE(taken(row, low));
        EXPECT_TRUE(taken(row, high));
        EXPECT_FALSE(taken(row, std::nextafter(low, below)));
        EXPECT_FALSE(taken(row, std::nextafter(high, above)));
        break;
      case AttrKind::DoublePair:
        EXPECT_TRUE(taken(row, Range{low, high}));
        // One end is moved at a time, and outwards, so the pair stays in order and only that end
        // can be the cause of the refusal.
        EXPECT_FALSE(taken(row, Range{std::nextafter(low, below), high}));
        EXPECT_FALSE(taken(row, Range{low, std::nextafter(high, above)}));
        break;
      case AttrKind::Long:
        EXPECT_TRUE(taken(row, static_cast<std::int32_t>(low)));
        EXPECT_TRUE(taken(row, static_cast<std::int32_t>(high)));
        // The neighbouring whole numbers are the closest values beyond the limits that a long can
        // hold.
        EXPECT_FALSE(taken(row, static_cast<std::int32_t>(low) - 1));
        EXPECT_FALSE(taken(row, static_cast<std::int32_t>(high) + 1));
        break;
      default:
        ADD_FAILURE() << "limits on a " << kind_word(row.kind);
    }
  }
  EXPECT_GT(limited, 0) << "no row has limits";
}

TEST(AttributeRows, AnEnumerationTakesTheIndicesOfItsLabelsOnly) {
  DeviceMemory memory;
  Operations operations(memory);
  for (const AttrRow& row : attribute_rows()) {
    if (row.kind != AttrKind::Enum) continue;
    SCOPED_TRACE(row.name);
    // Valid indices run from 0 to count - 1: with three labels, 2 is taken while -1 and 3 are
    // refused.
    const auto count = static_cast<std::int16_t>(row.choices.labels.size());
    EXPECT_NO_THROW(row.write(operations, Written(row, std::int16_t(count - 1))));
    for (const std::int16_t outside : {std::int16_t(-1), count}) {
      try {
        row.write(operations, Written(row, outside));
        ADD_FAILURE() << outside << " was taken";
      } catch (const Refused& refused) {
        // The refusal's whole text is compared, so rewording it, or a row's noun, shows here.
        EXPECT_EQ(refused.what(),
                  std::string("No such ") + row.choices.noun + ": " + std::to_string(outside));
      }
    }
  }
}

}  // namespace
}  // namespace orta::tango_server
