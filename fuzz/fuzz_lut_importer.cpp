// Fuzzes the .lut reader: any bytes give a valid importer or a refusal with a reason, never a
// crash; what is valid writes back to a file that reads as the same tables.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string_view>

#include <korlib/compensation.h>

namespace {

// Aborts rather than using assert, which a build with NDEBUG would drop; the fuzzer reports the
// abort as a crash and keeps the input.
void Require(bool condition) {
  if (!condition) std::abort();
}

// Expects a valid importer. Tables are compared after a write and a second read, not text with
// text, so the input's own layout need not survive.
void CheckRoundTrip(const Kor::CompensationTableImporter& importer) {
  using Kor::CompensationTableImporter;
  using Kor::CompensationTableWriter;
  if (importer.IsGlobal()) {
    const auto table = importer.RetrieveGlobalLUT();
    const auto again = CompensationTableImporter::FromText(CompensationTableWriter::Global(table));
    Require(again.IsValid() && again.IsGlobal() && again.RetrieveGlobalLUT() == table);
    return;
  }
  std::map<int, Kor::CompensationTable> filled;
  for (int channel = 1; channel <= importer.Channels(); ++channel) {
    const auto table = importer.RetrieveChannelLUT(Kor::RFChannel(channel));
    // A channel has either no table or one of the common size, never a partial one.
    Require(table.size() == 0 || table.size() == importer.Size());
    if (!table.empty()) filled.emplace(channel, table);
  }
  if (filled.empty()) return;
  const auto again = CompensationTableImporter::FromText(
      CompensationTableWriter::PerChannel(importer.Channels(), filled));
  Require(again.IsValid() && !again.IsGlobal() && again.Channels() == importer.Channels());
  // Runs over all channels, not just those in `filled`: with 4 channels and only channel 2 filled,
  // 1, 3 and 4 must read back empty.
  for (int channel = 1; channel <= importer.Channels(); ++channel) {
    const Kor::RFChannel ch(channel);
    Require(again.RetrieveChannelLUT(ch) == importer.RetrieveChannelLUT(ch));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The length is passed along because the fuzzer's bytes have no terminating zero and may contain
  // zeros.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto importer = Kor::CompensationTableImporter::FromText(text);
  if (!importer.IsValid()) {
    Require(!importer.ErrorMessage().empty() && importer.ErrorLine() >= 1);
    return 0;
  }
  Require(importer.ErrorMessage().empty());
  CheckRoundTrip(importer);
  return 0;
}
