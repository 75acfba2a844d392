// Writes compensation tables in the .lut format, each number in its shortest exact form.
#include <array>
#include <charconv>
#include <string>

#include "korlib/compensation.h"
#include "text/number_text.h"

namespace Kor {

namespace {

using orta::text::AppendNumber;

// The point count is passed in because the header comes before the points it announces. A table
// from 50 to 150 with 201 points gives "range 50 150" and then "points 201".
void AppendHeader(std::string& out, const CompensationTable& table, std::size_t points) {
  out += "range ";
  AppendNumber(out, table.LowerFrequency().Value());
  out += ' ';
  AppendNumber(out, table.UpperFrequency().Value());
  out += "\npoints " + std::to_string(points) + "\n";
}

// Only amplitude and phase are written. A point's frequency follows from its position within the
// range, so the table's own order must be kept.
void AppendPoints(std::string& out, const CompensationTable& table) {
  for (const auto& point : table) {
    AppendNumber(out, point.Amplitude().Value());
    out += ' ';
    AppendNumber(out, point.Phase().Value());
    out += '\n';
  }
}

// The text must read back as what was meant to be written; the importer is the one judge of the
// format's rules, so the writer asks it rather than repeating them.
std::string Checked(std::string text) {
  // The whole text is parsed before it is returned, so a caller gets either text the importer
  // accepts or an exception carrying the importer's message.
  const auto importer = CompensationTableImporter::FromText(text);
  if (!importer.IsValid()) {
    throw Error("The table cannot be written as a .lut file: " + importer.ErrorMessage());
  }
  return text;
}

const char kPreamble[] =
    "# Orta compensation table: amplitude in percent, phase in degrees, one point a line,\n"
    "# spread evenly from the lower to the upper frequency of the range (MHz).\n"
    "KORLUT 1\n";

}  // namespace

std::string CompensationTableWriter::Global(const CompensationTable& table) {
  std::string out = kPreamble;
  out += "kind global\n";
  AppendHeader(out, table, table.size());
  AppendPoints(out, table);
  return Checked(std::move(out));
}

std::string CompensationTableWriter::PerChannel(int channels,
                                                const std::map<int, CompensationTable>& tables) {
  // The upper limit is the importer's own constant, so writer and reader cannot drift apart on it.
  if (channels < 1 || channels > CompensationTableImporter::kMaxChannels) {
    throw Error("The channel count must be 1 to " +
                std::to_string(CompensationTableImporter::kMaxChannels));
  }
  if (tables.empty()) throw Error("A per-channel file needs at least one channel's table");
  // The map is ordered, so this is the lowest-numbered channel's table. Its range and size go into
  // the single header that serves all channels, which is why the loop holds the others to them.
  const auto& first = tables.begin()->second;
  std::string out = kPreamble;
  out += "kind per-channel\nchannels " + std::to_string(channels) + "\n";
  AppendHeader(out, first, first.size());
  for (const auto& [channel, table] : tables) {
    if (table.LowerFrequency() != first.LowerFrequency() ||
        table.UpperFrequency() != first.UpperFrequency() || table.size() != first.size()) {
      throw Error("Every channel's table must share one range and one point count");
    }
    // Channels without a table get no section: keys 1 and 3 with a count of 4 give only "channel
    // 1" and "channel 3". Keys are not compared with the count here; judging them is left to the
    // importer in Checked.
    out += "channel " + std::to_string(channel) + "\n";
    AppendPoints(out, table);
  }
  return Checked(std::move(out));
}

}  // namespace Kor
